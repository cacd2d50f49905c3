/*
 * Runs one node, with a broker if none is named, and gathers what they do. start subscribes at the
 * broker, spawns the node and then opens the panel's event stream. From then on three threads feed
 * the rig: mosquitto's, the error reader and the stream reader. They change the shared state under
 * m_ and signal changed_, on which wait sleeps. request and publish act from the caller's thread,
 * and the destructor takes everything down, the node before the broker.
 */
#include "rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "json.h"
#include "platform/host/base64.h"

extern char** environ;

namespace sweeprun {
namespace {

using namespace std::chrono_literals;
namespace json = skarvelctl::json;

constexpr auto START_TIME = 30s;  // real time for the broker and the node to come up
constexpr size_t ERRORS_KEPT = 4096;

// Runs `argv` with standard input from `in`, output to `out` and errors to
// `err` (-1: /dev/null); the child's pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
    // dup2 gives the child descriptors 0 to 2 without the close-on-exec flag, so it keeps these
    // while the pipe ends made with O_CLOEXEC vanish. posix_spawnp searches PATH, which is how
    // plain sh is found.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int fds[3] = {in, out, err};
    for (int i = 0; i < 3; i++) {
        if (fds[i] >= 0) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
        else posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i ? O_WRONLY : O_RDONLY, 0);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// One line from `fd` within `until`; false at its end or the time-out.
bool read_line(int fd, std::string* line, std::chrono::steady_clock::time_point until, std::string* rest = nullptr) {
    // Reads a byte at a time so that nothing after the line feed is taken from fd; drain_errors
    // later carries on with the same pipe. rest also collects the bytes of a line cut short.
    line->clear();
    for (char c;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        if (read(fd, &c, 1) != 1) return false;
        if (rest) *rest += c;
        if (c == '\n') return true;
        *line += c;
    }
}

// Gives the child 100 * 50 ms = 5 s to end after SIGTERM, then kills it. Either way waitpid
// collects it, so that no zombie stays.
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 100; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof(a)) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// MSG_NOSIGNAL turns a closed peer into an error return; by default SIGPIPE would end the whole
// program.
bool send_all(int fd, const std::string& s) {
    for (size_t done = 0; done < s.size();) {
        ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

double time_scale(const std::vector<std::string>& args) {
    for (size_t i = 0; i + 1 < args.size(); i++)
        if (args[i] == "--time-scale") return std::max(1.0, std::atof(args[i + 1].c_str()));
    for (const auto& a : args)
        if (a.rfind("--time-scale=", 0) == 0) return std::max(1.0, std::atof(a.c_str() + 13));
    return 1;
}

// The library frees the message once the callback returns, so topic and payload are copied. The
// payload goes by its length and may hold zero bytes.
void on_message(mosquitto*, void* self, const mosquitto_message* m) {
    static_cast<Rig*>(self)->delivered({m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen))});
}

void on_subscribe(mosquitto*, void* self, int, int, const int*) { static_cast<Rig*>(self)->subscribed(); }

}  // namespace

Rig::~Rig() {
    // Once the error thread runs, it alone calls waitpid for the node; here the node is only
    // signalled and nodePid_ < 0 awaited. After an earlier failure in start there is no such
    // thread, and stop does both.
    if (errorThread_.joinable()) {
        // The error thread reaps the node once its standard error ends.
        auto l = lock();
        if (nodePid_ > 0) kill(nodePid_, SIGTERM);
        if (!changed_.wait_for(l, 5s, [this] { return nodePid_ < 0; })) kill(nodePid_, SIGKILL);
    } else {
        stop(nodePid_);
    }
    // shutdown wakes the stream thread from recv so that join returns. The descriptor is closed
    // only afterwards, as its number could otherwise be reused while the thread still reads from
    // it.
    if (streamFd_ >= 0) shutdown(streamFd_, SHUT_RDWR);
    if (streamThread_.joinable()) streamThread_.join();
    if (streamFd_ >= 0) close(streamFd_);
    if (errorThread_.joinable()) errorThread_.join();
    if (nodeErrors_ >= 0) close(nodeErrors_);
    if (nodeInput_ >= 0) close(nodeInput_);
    if (mqtt_) {
        mosquitto_disconnect(mqtt_);
        mosquitto_loop_stop(mqtt_, true);
        mosquitto_destroy(mqtt_);
    }
    stop(brokerPid_);
    if (!brokerDir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(brokerDir_, ec);
    }
}

bool Rig::start(const Places& places, const std::vector<std::string>& nodeArgs, std::string* error) {
    scale_ = time_scale(nodeArgs);
    // One deadline covers the broker, the subscription and the node: if the broker takes 10 s, 20
    // s are left for the rest.
    const auto until = std::chrono::steady_clock::now() + START_TIME;
    std::string broker = places.broker;
    if (broker.empty()) {
        char dir[] = "/tmp/sweeprun.XXXXXX";
        if (!mkdtemp(dir)) return *error = "cannot make a directory for the broker", false;
        brokerDir_ = dir;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return *error = "cannot make a pipe", false;
        brokerPid_ = spawn({"sh", places.brokerScript, "--name", "sweeprun", brokerDir_, "set_tcp_nodelay true"}, -1,
                           out[1], -1);
        // With this copy of the write end open, a broker script that dies would not end the pipe,
        // and read_line would wait out the deadline.
        close(out[1]);
        bool up = brokerPid_ > 0 && read_line(out[0], &broker, until);
        close(out[0]);
        if (!up) return *error = "the broker did not start (" + places.brokerScript + ", log in " + brokerDir_ + ")", false;
    }
    size_t colon = broker.rfind(':');
    mqtt_ = mosquitto_new(nullptr, true, this);
    if (!mqtt_ || colon == std::string::npos) return *error = "no broker at " + broker, false;
    mosquitto_message_callback_set(mqtt_, on_message);
    mosquitto_subscribe_callback_set(mqtt_, on_subscribe);
    if (mosquitto_connect(mqtt_, broker.substr(0, colon).c_str(), std::atoi(broker.c_str() + colon + 1), 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mqtt_) != MOSQ_ERR_SUCCESS ||
        mosquitto_subscribe(mqtt_, nullptr, "#", 2) != MOSQ_ERR_SUCCESS)
        return *error = "cannot subscribe at the broker " + broker, false;
    {
        // The node is started only after the acknowledgement, so that messages it publishes right
        // at its start are received too.
        auto l = lock();
        if (!changed_.wait_until(l, until, [this] { return subscribedOk_; }))
            return *error = "the broker " + broker + " did not acknowledge the subscription", false;
    }

    int in[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return *error = "cannot make a pipe", false;
    std::vector<std::string> argv{places.node};
    argv.insert(argv.end(), nodeArgs.begin(), nodeArgs.end());
    for (const char* a : {"--panel", "0", "--broker"}) argv.push_back(a);
    argv.push_back(broker);
    nodePid_ = spawn(argv, in[0], -1, err[1]);
    close(in[0]);
    close(err[1]);
    nodeInput_ = in[1];
    nodeErrors_ = err[0];
    std::string line;
    while (nodePid_ > 0 && read_line(nodeErrors_, &line, until, &errors_)) {
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "panel: http://127.0.0.1:%u/", &port) == 1) panelPort_ = uint16_t(port);
        if (panelPort_) break;
    }
    if (!panelPort_) return *error = "the node did not start: " + (errors_.empty() ? places.node : errors_), false;
    // Started only now because read_line used the same pipe until here. The thread has to keep
    // reading, or the node would block on its error output once the pipe is full.
    errorThread_ = std::thread(&Rig::drain_errors, this);
    streamFd_ = connect_to(panelPort_);
    if (streamFd_ < 0 ||
        !send_all(streamFd_, "GET /events HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(panelPort_) + "\r\n\r\n"))
        return *error = "cannot open the panel's event stream", false;
    streamThread_ = std::thread(&Rig::stream, this);
    return true;
}

void Rig::drain_errors() {
    char buf[1024];
    for (ssize_t n; (n = read(nodeErrors_, buf, sizeof(buf))) > 0;) {
        std::lock_guard<std::mutex> g(m_);
        errors_.append(buf, size_t(n));
        // Keeps the newest bytes: 4000 held and 200 new drop the oldest 104.
        if (errors_.size() > ERRORS_KEPT) errors_.erase(0, errors_.size() - ERRORS_KEPT);
    }
    int status = 0;
    waitpid(nodePid_, &status, 0);
    std::lock_guard<std::mutex> g(m_);
    nodePid_ = -1;
    seen_.nodeGone = true;
    // Replaces a fault that stream may have set first, so the exit status or signal wins over the
    // mere end of the stream.
    seen_.fault = WIFEXITED(status) ? "the node exited with status " + std::to_string(WEXITSTATUS(status))
                                    : "the node was killed by signal " + std::to_string(WTERMSIG(status));
    changed_.notify_all();
}

std::string Rig::errors() {
    std::lock_guard<std::mutex> g(m_);
    return errors_;
}

void Rig::stream() {
    std::string buf;
    bool headers = true;
    char chunk[65536];
    for (ssize_t n; (n = recv(streamFd_, chunk, sizeof(chunk), 0)) > 0;) {
        buf.append(chunk, size_t(n));
        if (headers) {
            size_t end = buf.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            buf.erase(0, end + 4);
            headers = false;
        }
        // An event ends at an empty line; an unfinished one stays in buf for the next chunk. For
        // data: {"t":5} the end is at 13, so 13 - 6 = 7 characters go to take.
        for (size_t end; (end = buf.find("\n\n")) != std::string::npos; buf.erase(0, end + 2)) {
            size_t data = buf.rfind("data: ", end);
            if (data != std::string::npos && data < end) take(buf.substr(data + 6, end - data - 6));
        }
    }
    std::lock_guard<std::mutex> g(m_);
    if (seen_.fault.empty()) seen_.fault = "the panel's event stream ended";
    seen_.nodeGone = true;
    changed_.notify_all();
}

void Rig::take(const std::string& text) {
    std::string why;
    auto v = json::parse(text, &why);
    if (!v) return;
    std::lock_guard<std::mutex> g(m_);
    if (const json::Value* t = v->member("t", json::Value::Kind::number)) {
        seen_.kernelMs = std::max(seen_.kernelMs, uint64_t(t->number));
        seen_.kernelAt = std::chrono::steady_clock::now();
    }
    if (const json::Value* c = v->member("console", json::Value::Kind::string)) seen_.console += base64::decode(c->text);
    if (const json::Value* state = v->member("state", json::Value::Kind::object)) {
        if (const json::Value* leds = state->member("leds", json::Value::Kind::object))
            for (size_t i = 0; i < leds->keys.size(); i++) seen_.leds[leds->keys[i]] = int(leds->items[i].number);
    }
    changed_.notify_all();
}

void Rig::delivered(Delivery d) {
    std::lock_guard<std::mutex> g(m_);
    seen_.deliveries.push_back(std::move(d));
    changed_.notify_all();
}

void Rig::subscribed() {
    std::lock_guard<std::mutex> g(m_);
    subscribedOk_ = true;
    changed_.notify_all();
}

// The lock parameter only shows that the caller holds m_. With kernelMs 2000 received 50 ms ago
// and a scale of 10, the result is 2000 + 500 = 2500; before the first kernel time it is 0.
uint64_t Rig::now_ms(const std::unique_lock<std::mutex>&) const {
    if (seen_.kernelAt == std::chrono::steady_clock::time_point{}) return 0;
    auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - seen_.kernelAt).count();
    return seen_.kernelMs + uint64_t(real * scale_);
}

// untilMs is kernel time, while the 20 ms sleep is real time: at a scale of 10 the deadline may be
// noticed some 200 ms of kernel time late.
bool Rig::wait(std::unique_lock<std::mutex>& l, uint64_t untilMs, const std::function<bool()>& done) {
    for (;;) {
        // Tested first, so a condition met by the node's last event still counts. done runs with
        // m_ held and must not call methods that lock it, such as errors().
        if (done()) return true;
        if (seen_.nodeGone || now_ms(l) >= untilMs) return false;
        // The kernel clock is only estimated between the stream's times,
        // so the deadline is looked at again now and then.
        changed_.wait_for(l, 20ms);
    }
}

// Returns the HTTP status, or -1 without a connection or a readable status line; HTTP/1.0 200 OK
// gives 200. The 30 s limit starts anew with each poll, so it bounds the silence between pieces,
// not the whole answer.
int Rig::request(const std::string& method, const std::string& path, const std::string& body, std::string* answer) {
    int fd = connect_to(panelPort_);
    if (fd < 0) return -1;
    const std::string host = "127.0.0.1:" + std::to_string(panelPort_);
    bool sent = send_all(fd, method + " " + path + " HTTP/1.0\r\nHost: " + host + "\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string reply;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // HTTP/1.0: the panel closes once it has answered.
    while (sent && poll(&p, 1, int(std::chrono::milliseconds(START_TIME).count())) > 0) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    close(fd);
    int status = -1;
    std::sscanf(reply.c_str(), "HTTP/%*s %d", &status);
    size_t start = reply.find("\r\n\r\n");
    if (answer) *answer = start == std::string::npos ? "" : reply.substr(start + 4);
    return status;
}

bool Rig::publish(const std::string& topic, const std::string& payload, int qos, std::string* error) {
    // Success means that the library accepted the message, not that it was delivered.
    int rc = mosquitto_publish(mqtt_, nullptr, topic.c_str(), int(payload.size()), payload.data(), qos, false);
    if (rc != MOSQ_ERR_SUCCESS) *error = mosquitto_strerror(rc);
    return rc == MOSQ_ERR_SUCCESS;
}

}  // namespace sweeprun
