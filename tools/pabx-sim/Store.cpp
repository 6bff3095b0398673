/*
 * Removes one recording file or empty folder under the store's root, given a path as the unit
 * receives it. RecordingStore::Remove cuts the text at the first NUL, converts it from Latin-1 to
 * UTF-8, requires the "0:/" drive prefix and splits the rest into names. Each name must pass
 * AcceptableName, and the path must start with NORVIKA/AUDIOREC, matched in any case, and hold at
 * least one further name. Under mutex_ it then walks down from root_ with FindEntry, which tries
 * the exact spelling before a case-insensitive match. It answers kRemoved, kNotFound or kRefused.
 */
#include "tools/pabx-sim/Store.h"

#include <system_error>
#include <vector>

#include "common/Texto.h"

using namespace comum;

namespace fs = std::filesystem;

namespace pabxsim {
namespace {

// Folds each byte with std::tolower, so only single-byte letters match across case. For example,
// "Norvika" equals "NORVIKA", while names of different lengths never match.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// Refuses ".", "..", control bytes, DEL and the separators \, : and /, so a name can only ever be
// one entry of the current folder.
bool AcceptableName(std::string_view n) {
    if (n.empty() || n == "." || n == "..") return false;
    for (char c : n) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '\\' || c == ':' || c == '/' || u == 0x7F) return false;
    }
    return true;
}

// The entry of `dir` called `name` (exact spelling first, then any case).
// Empty when none.
fs::path FindEntry(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    fs::path exact = dir / name;
    // symlink_status reports a dangling link as found rather than as not_found, so the link is
    // returned here and refused later by Remove.
    if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
    // A listing error ends the search with an empty path. When several entries match in different
    // cases, the first one in iteration order wins.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (SameNameIgnoringCase(it->path().filename().string(), name)) return it->path();
    }
    return {};
}

}  // namespace

int RecordingStore::Remove(std::string_view unitPath) {
    // Text up to the first NUL is all the unit reads.
    unitPath = unitPath.substr(0, unitPath.find('\0'));
    std::string path = Latin1ParaUtf8(unitPath);
    // For example, "0:/NORVIKA/AUDIOREC/a.wav" leaves rest = "NORVIKA/AUDIOREC/a.wav".
    if (path.rfind("0:/", 0) != 0) return kRefused;
    std::string rest = path.substr(3);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();  // a folder may be named with its slash

    std::vector<std::string> names;
    size_t start = 0;
    // Empty names are kept, so "a//b" yields "a", "", "b", and AcceptableName then refuses the
    // empty one.
    for (;;) {
        size_t p = rest.find('/', start);
        names.push_back(rest.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    for (const auto& n : names) {
        if (!AcceptableName(n)) return kRefused;
    }
    // Three names at least, so the two fixed folders themselves can never be removed.
    if (names.size() < 3 || !SameNameIgnoringCase(names[0], "NORVIKA") ||
        !SameNameIgnoringCase(names[1], "AUDIOREC")) {
        return kRefused;
    }

    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::path cur = root_;
    for (size_t i = 0; i < names.size(); ++i) {
        fs::path next = FindEntry(cur, names[i]);
        if (next.empty()) return kNotFound;
        auto st = fs::symlink_status(next, ec);
        if (ec) return kNotFound;
        // A link is refused at any depth, so the walk never goes through one.
        if (st.type() == fs::file_type::symlink) return kRefused;
        bool last = i + 1 == names.size();
        if (!last) {
            if (st.type() != fs::file_type::directory) return kNotFound;
            cur = next;
            continue;
        }
        if (st.type() == fs::file_type::regular) {
            return fs::remove(next, ec) && !ec ? kRemoved : kNotFound;
        }
        if (st.type() == fs::file_type::directory) {
            // A folder that still holds entries, or that cannot be read, is reported as kNotFound
            // and is left untouched.
            if (!fs::is_empty(next, ec) || ec) return kNotFound;
            return fs::remove(next, ec) && !ec ? kRemoved : kNotFound;
        }
        return kRefused;
    }
    // Not reached: names holds at least three entries, and the last of them always returns inside
    // the loop.
    return kNotFound;
}

}  // namespace pabxsim
