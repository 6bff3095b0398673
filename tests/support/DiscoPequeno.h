#pragma once
// A small tmpfs mounted over a folder for the life of the object: a disk that
// fills on purpose. Mounting needs root; Montado() says whether it worked, so
// a test can skip where it cannot.

#include <sys/mount.h>

#include <filesystem>
#include <string>

class DiscoPequeno final {
  public:
    DiscoPequeno() = default;
    // `tamanho` as tmpfs takes it: "1m", "64k".
    explicit DiscoPequeno(const std::filesystem::path& pasta, const std::string& tamanho = "1m") {
        Monta(pasta, tamanho);
    }
    ~DiscoPequeno() {
        if (!pasta_.empty()) ::umount2(pasta_.c_str(), MNT_DETACH);
    }
    DiscoPequeno(const DiscoPequeno&) = delete;
    DiscoPequeno& operator=(const DiscoPequeno&) = delete;

    // `flags` as mount(2) takes them (MS_RDONLY: a disk nothing can be written to).
    bool Monta(const std::filesystem::path& pasta, const std::string& tamanho = "1m",
               unsigned long flags = 0) {
        if (::mount("tmpfs", pasta.c_str(), "tmpfs", flags, ("size=" + tamanho).c_str()) != 0)
            return false;
        pasta_ = pasta;
        return true;
    }
    bool Montado() const { return !pasta_.empty(); }

  private:
    std::filesystem::path pasta_;
};
