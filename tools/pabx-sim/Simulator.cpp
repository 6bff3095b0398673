/*
 * Serves a simulated PABX over TCP, with a second, optional text listener for steering it at run
 * time. Start opens the listeners and an eventfd, and one accept thread per listener hands each
 * connection its own thread. Stop writes to the eventfd once and never reads it, so every poll on
 * it, in accept loops, sessions and Pause alike, wakes at once and keeps waking. Session threads
 * turn each parsed request into replies. A fault rule matched by the request's names can drop,
 * refuse, delay, alter or split those replies before they are sent. The fault list and the unit
 * are shared by all sessions and by the control connection.
 */
#include "tools/pabx-sim/Simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pabxsim {
namespace {

// Wraps the current errno in a std::system_error, so it must be called right after the failing
// call.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Port 0 asks the kernel to choose one; `boundPort` receives the port actually bound, read back
// through getsockname.
int OpenListener(const std::string& address, uint16_t port, uint16_t& boundPort) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        throw std::system_error(EINVAL, std::generic_category(), "bad bind address " + address);
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno("socket");
    int one = 1;
    // SO_REUSEADDR lets a restarted simulator bind a port that still has connections in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 32) != 0) {
        // errno is saved before close() can overwrite it.
        int e = errno;
        close(fd);
        throw std::system_error(e, std::generic_category(),
                                "cannot listen on " + address + ":" + std::to_string(port));
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    boundPort = ntohs(sa.sin_port);
    return fd;
}

// Bytes that are never a start byte, so a client must skip all of them.
Bytes Junk(size_t n) {
    // The pattern repeats for as many bytes as requested.
    static const uint8_t kPattern[] = {0x00, 0xFF, 0xAA, 0x13, 0x54, 0x56, 0x80, 0x03, 0x06};
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(kPattern[i % sizeof kPattern]);
    return b;
}

// The frame grown to the largest length a 16-bit L can state, zeros behind
// its own data, with its word count following suit.
Bytes Oversized(Bytes f) {
    // The declared word count is `(size - dataAt + 1) / 2`, capped at 0xFFFF. Its position depends
    // on the kind at offset 3: 13 for PROG frames, 11 for the rest.
    f.resize(kMaxFrame, 0);
    PutU16(f, 1, 0xFFFF);
    uint16_t kind = GetU16(f, 3);
    size_t countAt = kind == kKindProg ? 13 : 11;
    size_t dataAt = countAt + 2;
    PutU16(f, countAt,
           static_cast<uint16_t>(std::min<size_t>((f.size() - dataAt + 1) / 2, 0xFFFF)));
    return f;
}

// A PROG reply naming the next block: the data (or acknowledgement) of a
// block other than the one asked for. CTRL frames are left as they are.
Bytes OtherBlock(Bytes f) {
    // Frames shorter than 15 bytes or of another kind pass through unchanged.
    if (f.size() >= 15 && GetU16(f, 3) == kKindProg)
        PutU16(f, 9, static_cast<uint16_t>(GetU16(f, 9) + 1));
    return f;
}

// A data reply whose data is cut to `keep` bytes, its L and word count
// telling the truth about what is left.
Bytes CutData(Bytes f, size_t keep) {
    // Example: a 25-byte PROG frame with keep 4. Data starts at 15 and 10 bytes follow, so the
    // frame becomes 19 bytes, with L = 16 and a word count of (4+1)/2 = 2. When keep is at least
    // the data length, the frame is returned unchanged.
    const bool prog = f.size() >= 15 && GetU16(f, 3) == kKindProg;
    const size_t dataAt = prog ? 15 : 13;
    if (f.size() < dataAt || f.size() - dataAt <= keep) return f;
    f.resize(dataAt + keep);
    PutU16(f, 1, static_cast<uint16_t>(f.size() - 3));
    PutU16(f, dataAt - 2, static_cast<uint16_t>((keep + 1) / 2));
    return f;
}

Bytes BadXml(const Bytes& f) {
    // At least 23 bytes are needed because the text runs from byte 13 to ten bytes before the end.
    // Frames other than CTRL XML replies pass through unchanged.
    if (f.size() < 23 || GetU16(f, 3) != kKindCtrl || GetU16(f, 5) != kCtrlXml) return f;
    std::string text(f.begin() + 13, f.end() - 10);
    text = text.substr(0, text.size() / 2) + "<</";
    // Keeps the first half of the XML, appends an unclosed tag, and rebuilds a proper frame around
    // it with the same value at offset 9.
    return XmlReplyFrame(GetU16(f, 9), text);
}

}  // namespace

Simulator::Simulator(const Scenario& scenario, SimulatorOptions options)
    : unit_(scenario), options_(std::move(options)), scenarioFaults_(scenario.faults) {}

// Stopping here means a simulator destroyed while running still joins its threads and closes its
// descriptors.
Simulator::~Simulator() { Stop(); }

void Simulator::AddFault(const std::string& rule) { faults_.Add(ParseFaultRule(rule)); }

void Simulator::ClearFaults() { faults_.Clear(); }

void Simulator::Start() {
    // A second Start while already running does nothing.
    if (started_) return;
    stopping_ = false;
    // The scenario's own rules are added to faults_ on each Start, on top of any rules already
    // there.
    for (const auto& rule : scenarioFaults_) AddFault(rule);
    if (!options_.framesLog.empty()) {
        log_.open(options_.framesLog, std::ios::app);
        if (!log_)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open " + options_.framesLog.string());
    }
    // This eventfd is the single stop signal for every poll in the simulator.
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (wakeFd_ < 0) ThrowErrno("eventfd");
    try {
        listenFd_ = OpenListener(options_.bindAddress, options_.port, port_);
        if (options_.controlPort)
            controlFd_ =
                OpenListener(options_.bindAddress, options_.controlPortNumber, controlPort_);
    } catch (...) {
        // If the control listener fails, the session listener opened just before it is closed too,
        // so a failed Start leaves no descriptor behind.
        if (listenFd_ >= 0) close(listenFd_);
        close(wakeFd_);
        listenFd_ = wakeFd_ = -1;
        throw;
    }
    // The threads are started only after both listeners are open, so neither accept loop can see a
    // half-made state.
    started_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(listenFd_, false); });
    if (controlFd_ >= 0) controlThread_ = std::thread([this] { AcceptLoop(controlFd_, true); });
}

void Simulator::Stop() {
    if (!started_) return;
    stopping_ = true;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    // The accept threads are joined first, so no connection can be added after the shutdowns
    // below.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (controlThread_.joinable()) controlThread_.join();
    {
        std::lock_guard lock(connectionsMutex_);
        // The shutdowns end any recv or send still blocked in a connection thread, so the joins in
        // Reap can return.
        for (auto& c : connections_) shutdown(c->fd, SHUT_RDWR);
    }
    Reap(true);
    close(listenFd_);
    if (controlFd_ >= 0) close(controlFd_);
    close(wakeFd_);
    listenFd_ = controlFd_ = wakeFd_ = -1;
    {
        std::lock_guard lock(logMutex_);
        if (log_.is_open()) log_.close();
    }
    started_ = false;
}

// With `all` false, only connections whose thread has finished are taken. Joining and closing
// happen after the lock is released, so the lock is never held while waiting on a thread.
void Simulator::Reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The thread owns its descriptor until it is joined; closing only then keeps
    // a recycled descriptor number from being shut down by mistake.
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
        close(c->fd);
    }
}

void Simulator::AcceptLoop(int listenFd, bool control) {
    while (!stopping_) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A stop signal ends the loop even when a connection is also waiting.
        if (p[1].revents) break;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        // TCP_NODELAY sends small replies at once instead of letting Nagle's algorithm hold them
        // back.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Finished sessions are collected on each new session accept; control connections do not
        // trigger this.
        if (!control) Reap(false);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        // The Connection sits in a unique_ptr inside a list, so `ref` stays valid until Reap
        // removes it.
        Connection& ref = *c;
        std::lock_guard lock(connectionsMutex_);
        connections_.push_back(std::move(c));
        if (!control) ++sessionsAccepted_;
        // The thread is created while connectionsMutex_ is still held. Reap therefore cannot take
        // this connection before its thread object is assigned.
        ref.thread = std::thread([this, &ref, control] {
            if (control)
                ServeControl(ref);
            else
                Serve(ref);
            ref.done = true;
        });
    }
}

bool Simulator::Pause(int ms) {
    pollfd p{wakeFd_, POLLIN, 0};
    // Returns true only after the full wait with no stop signal. A stop, or a poll error, returns
    // false.
    return poll(&p, 1, ms) == 0;
}

bool Simulator::SendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE;
        // partial sends are resumed from where they stopped.
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

void Simulator::LogFrame(const Bytes& frame) {
    ++framesReceived_;
    std::lock_guard lock(logMutex_);
    if (options_.keepFrames) frames_.push_back(frame);
    if (!log_.is_open()) return;
    log_ << Hex(frame) << '\n';
    // Flushing after each frame lets something reading the log file see frames as they arrive.
    log_.flush();
}

std::vector<Bytes> Simulator::ReceivedFrames() const {
    std::lock_guard lock(logMutex_);
    // Returns a copy taken under the lock, so the caller's vector is not touched by sessions that
    // keep logging.
    return frames_;
}

void Simulator::Serve(Connection& c) {
    const int open = ++sessionsOpen_;
    // Raises the high-water mark without a lock. A failed compare_exchange reloads `most`, and the
    // loop ends once the mark is at least `open`. Example: with the mark at 2, a session reaching
    // 3 stores 3; a rival at 4 then fails once, reloads 3 and stores 4.
    for (int most = mostSessionsAtOnce_.load();
         open > most && !mostSessionsAtOnce_.compare_exchange_weak(most, open);) {
    }
    // The destructor runs on every return path, so the open-session count always drops when Serve
    // ends.
    struct Closed {
        std::atomic<int>& open;
        ~Closed() { --open; }
    } closed{sessionsOpen_};
    Session session(unit_);
    // The reader carries partial frames over between recv calls; one recv may yield zero, one or
    // several frames.
    FrameReader reader;
    std::vector<uint8_t> buf(65536);
    std::vector<Bytes> frames;
    while (!stopping_) {
        pollfd p[2] = {{c.fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        ssize_t n = recv(c.fd, buf.data(), buf.size(), 0);
        if (n <= 0) return;
        frames.clear();
        reader.Feed(buf.data(), static_cast<size_t>(n), frames);
        for (const auto& frame : frames) {
            // Every frame is logged, including those the session does not answer.
            LogFrame(frame);
            Request r = ParseRequest(frame);
            if (!session.Answers(r)) continue;
            auto fault = faults_.Decide(Session::Names(r));
            if (fault && fault->action == FaultAction::Drop) {
                shutdown(c.fd, SHUT_RDWR);
                return;
            }
            std::vector<Bytes> replies;
            if (fault && fault->action == FaultAction::Refuse) {
                // The refusal uses the rule's argument as its code, or 4 when the rule gives none.
                replies = {session.Refusal(r, static_cast<uint16_t>(fault->arg ? fault->arg : 4))};
            } else {
                replies = session.Handle(r);
            }
            if (!Reply(c.fd, session, r, replies, fault)) {
                shutdown(c.fd, SHUT_RDWR);
                return;
            }
        }
    }
}

bool Simulator::Reply(int fd, Session& session, const Request& r, const std::vector<Bytes>& replies,
                      const std::optional<Fault>& fault) {
    std::vector<Bytes> out = replies;
    // Without a fault, the action is Refuse, which falls to the default case and sends the replies
    // as they are.
    FaultAction action = fault ? fault->action : FaultAction::Refuse;  // Refuse: already applied
    switch (action) {
        case FaultAction::NoReply: return true;
        case FaultAction::Delay:
            // Waits `arg` milliseconds; a stop during the wait abandons the reply.
            if (!Pause(fault->arg)) return false;
            break;
        // Only the replacement acknowledgement is sent in place of all the replies.
        case FaultAction::WrongAck: out = {session.WrongAck(r)}; break;
        case FaultAction::BadXml:
            if (!out.empty()) out[0] = BadXml(out[0]);
            break;
        case FaultAction::Oversize:
            if (!out.empty()) out[0] = Oversized(out[0]);
            break;
        case FaultAction::WrongBlock:
            for (auto& f : out) f = OtherBlock(f);
            break;
        case FaultAction::Cut:
            for (auto& f : out) f = CutData(f, static_cast<size_t>(fault->arg));
            break;
        case FaultAction::Short:
            // Half of the first frame and nothing else: the client is left inside a frame.
            if (out.empty()) return true;
            // Example: a 20-byte frame is cut to 10 bytes; a 1-byte frame stays 1 byte.
            out[0].resize(std::max<size_t>(1, out[0].size() / 2));
            out.resize(1);
            break;
        case FaultAction::Malformed:
            // L says 2: a frame that ends before its command is complete, the rest
            // of the reply trailing behind it.
            if (!out.empty()) PutU16(out[0], 1, 2);
            break;
        case FaultAction::Junk: {
            if (out.empty()) break;
            // The junk goes in front of the first frame only: `arg` bytes, or 9 when no count is
            // given.
            Bytes j = Junk(fault->arg ? static_cast<size_t>(fault->arg) : 9);
            out[0].insert(out[0].begin(), j.begin(), j.end());
            break;
        }
        default: break;
    }
    Bytes all;
    for (const auto& f : out) all.insert(all.end(), f.begin(), f.end());
    if (action == FaultAction::Split) {
        // Example: 10 bytes with chunk 4 go out as 4, 4 and 2, with a 2 ms pause after the first
        // two chunks and none after the last. A zero argument sends one byte at a time.
        size_t chunk = fault->arg > 0 ? static_cast<size_t>(fault->arg) : 1;
        for (size_t at = 0; at < all.size(); at += chunk) {
            if (!SendAll(fd, all.data() + at, std::min(chunk, all.size() - at))) return false;
            if (at + chunk < all.size() && !Pause(2)) return false;
        }
        return true;
    }
    return SendAll(fd, all.data(), all.size());
}

void Simulator::ServeControl(Connection& c) {
    // Bytes after the last newline stay in `pending` until the rest of their line arrives.
    std::string pending;
    char buf[1024];
    auto answer = [&](const std::string& s) {
        return SendAll(c.fd, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    while (!stopping_) {
        pollfd p[2] = {{c.fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // A trailing carriage return is dropped, so CRLF clients are handled like LF ones.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::istringstream in(line);
            std::string cmd;
            in >> cmd;
            // Every command is answered "OK" unless it sets its own reply or throws; a thrown
            // error becomes "ERROR" plus the message.
            std::string reply = "OK\n";
            try {
                if (cmd == "fault") {
                    std::string rule;
                    // The rest of the line after the command word, leading space included, is
                    // passed on as the rule.
                    std::getline(in, rule);
                    AddFault(rule);
                } else if (cmd == "clear") {
                    ClearFaults();
                } else if (cmd == "sdcard") {
                    int64_t total = 0, free = 0, used = 0;
                    // Needs exactly three integers in the order total, free, used; anything else
                    // is reported as an error.
                    if (!(in >> total >> free >> used))
                        throw std::invalid_argument("sdcard <total> <free> <used>");
                    unit_.SetSdCard(total, free, used);
                } else if (cmd == "ext") {
                    reply = "OK " + unit_.DescribeExtensions() + "\n";
                } else if (cmd == "stats") {
                    reply = "OK sessions=" + std::to_string(SessionsAccepted()) +
                            " frames=" + std::to_string(FramesReceived()) + "\n";
                } else if (cmd == "quit") {
                    // The reply is sent before returning, so the client sees OK before the thread
                    // ends.
                    answer(reply);
                    return;
                } else if (!cmd.empty()) {
                    throw std::invalid_argument("unknown command: " + cmd);
                } else {
                    // A blank line gets no reply at all.
                    continue;
                }
            } catch (const std::exception& e) {
                reply = std::string("ERROR ") + e.what() + "\n";
            }
            // A failed send ends the connection's thread.
            if (!answer(reply)) return;
        }
    }
}

}  // namespace pabxsim
