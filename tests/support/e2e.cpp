#include "e2e.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline(double seconds) {
    return Clock::now() + std::chrono::microseconds((int64_t)(seconds * 1e6));
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool accepts(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    bool ok = connect(s, (sockaddr*)&a, sizeof(a)) == 0;
    close(s);
    return ok;
}

int stop_process(pid_t pid, int sig) {
    kill(-pid, sig);
    int status = reap(pid, 5.0);
    if (status != -1) return status;
    kill(-pid, SIGKILL);
    return reap(pid, 5.0);
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// Starts `argv` with the given descriptors as its standard input, output and
// error, default signal handling and nothing blocked.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own, so that a kill reaches anything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The status of `pid` once it has ended within `seconds`, else -1.
int reap(pid_t pid, double seconds) {
    auto end = deadline(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        if (Clock::now() >= end) return -1;
        pause_ms(5);
    }
}

uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---------------------------------------------------------------- Broker

Broker::Broker(BrokerOptions options) : options_(std::move(options)) {
    char dir[] = "/tmp/skarvel-broker-XXXXXX";
    dir_ = mkdtemp(dir) ? dir : "";
    // A port found free may be taken before mosquitto binds it: try others.
    for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++) {
        port_ = free_port();
        launch();
    }
}

Broker::~Broker() {
    stop();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string Broker::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Broker::log() const { return read_file(dir_ + "/broker.log"); }

bool Broker::launch() {
    std::string conf = dir_ + "/mosquitto.conf";
    {
        std::ofstream c(conf);
        c << "listener " << port_ << " 127.0.0.1\n"
          << "allow_anonymous " << (options_.allowAnonymous ? "true" : "false") << "\n"
          << "persistence false\n"
          << "log_dest stderr\n"
          << "log_timestamp false\n"
          << "connection_messages true\n";
        if (options_.logAll) c << "log_type all\n";
        c << options_.extraConfig << "\n";
    }
    int out = open((dir_ + "/broker.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = spawn({"/usr/sbin/mosquitto", "-c", conf}, in, out, out);
    close(in);
    close(out);
    if (pid_ <= 0) return false;
    auto end = deadline(10.0);
    while (!accepts(port_)) {
        int status = 0;
        bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
        if (exited || Clock::now() >= end) {
            if (!exited) stop_process(pid_, SIGKILL);
            pid_ = -1;
            return false;
        }
        pause_ms(5);
    }
    return true;
}

void Broker::stop() {
    if (pid_ <= 0) return;
    stop_process(pid_, SIGTERM);
    pid_ = -1;
}

void Broker::start() {
    if (pid_ > 0) return;
    // The port may linger for a moment after the stop.
    for (int attempt = 0; attempt < 20 && !launch(); attempt++) pause_ms(100);
}

// ---------------------------------------------------------------- Capture

Capture::Capture(int fd) : fd_(fd), reader_([this] { run(); }) {}

Capture::~Capture() {
    reader_.join();
    close(fd_);
}

void Capture::run() {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        if (n <= 0) {
            ended_ = true;
            changed_.notify_all();
            return;
        }
        text_.append(buf, (size_t)n);
        changed_.notify_all();
    }
}

std::string Capture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

bool Capture::wait_for(const std::string& text, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = std::string::npos;
    changed_.wait_until(lock, deadline(seconds), [&] {
        at = text_.find(text, cursor_);
        return at != std::string::npos || ended_;
    });
    if (at == std::string::npos) return false;
    cursor_ = at + text.size();
    return true;
}

void Capture::wait_end(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline(seconds), [&] { return ended_; });
}

void Capture::skip() {
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_ = text_.size();
}

size_t Capture::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (size_t at = text_.find(text); at != std::string::npos; at = text_.find(text, at + text.size())) n++;
    return n;
}

// ---------------------------------------------------------------- NodeProcess

NodeProcess::NodeProcess(const std::vector<std::string>& args, NodeOptions options) {
    ignore_sigpipe();
    std::vector<std::string> argv{SWEEPNODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    int err[2];
    pipe2(err, O_CLOEXEC);
    int consoleFd = -1;
    if (options.terminal) {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        pid_ = spawn(argv, slave, slave, err[1]);
        close(slave);
        input_ = dup(master);
        consoleFd = master;
    } else {
        int in[2], out[2];
        pipe2(in, O_CLOEXEC);
        pipe2(out, O_CLOEXEC);
        pid_ = spawn(argv, in[0], out[1], err[1]);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        consoleFd = out[0];
    }
    close(err[1]);
    group_ = pid_;
    console_ = std::make_unique<Capture>(consoleFd);
    errors_ = std::make_unique<Capture>(err[0]);
}

NodeProcess::~NodeProcess() {
    kill();
    // Whatever the program left running in its group would hold the console open.
    if (group_ > 0) ::kill(-group_, SIGKILL);
    // A sanitizer's or the kernel's report fails the test that ran the program.
    errors_->wait_end(5.0);
    std::string errs = errors_->text();
    for (const char* fault : {"Sanitizer", "runtime error:", "kernel fault"}) {
        if (errs.find(fault) != std::string::npos) ADD_FAILURE() << "sweepnode reported: " << errs;
    }
    close(input_);
    console_.reset();
    errors_.reset();
}

std::vector<std::string> NodeProcess::args_for(const Broker& broker, double timeScale,
                                               const std::vector<std::string>& more) {
    std::ostringstream scale;
    scale << timeScale;
    std::vector<std::string> args{"--time-scale", scale.str(), "--broker", broker.address()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

void NodeProcess::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

void NodeProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void NodeProcess::press_sw2() { signal(SIGUSR1); }

void NodeProcess::press_sw3() { signal(SIGUSR2); }

int NodeProcess::kill() {
    if (pid_ <= 0) return -1;
    int status = stop_process(pid_, SIGKILL);
    pid_ = -1;
    return status;
}

int NodeProcess::wait_exit(double seconds) {
    if (pid_ <= 0) return -1;
    int status = reap(pid_, seconds);
    if (status != -1) pid_ = -1;
    return status;
}

// ---------------------------------------------------------------- Peer

Peer::Peer(uint16_t port, const std::string& clientId) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    mosq_ = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), true, this);
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_publish_callback_set(mosq_, on_ack);
    mosquitto_subscribe_callback_set(mosq_, on_subscribe);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return;
    mosquitto_loop_start(mosq_);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline(10.0), [&] { return connected_.load(); });
}

Peer::~Peer() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Peer::on_connect(struct mosquitto*, void* self, int rc) {
    Peer* p = (Peer*)self;
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->connected_ = rc == 0;
    p->changed_.notify_all();
}

void Peer::on_message(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    Peer* p = (Peer*)self;
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->inbox_.push_back({m->topic, std::string((const char*)m->payload, (size_t)m->payloadlen), m->qos,
                         m->retain});
    p->changed_.notify_all();
}

void Peer::on_ack(struct mosquitto*, void* self, int mid) {
    Peer* p = (Peer*)self;
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->acked_.push_back(mid);
    p->changed_.notify_all();
}

void Peer::on_subscribe(struct mosquitto* m, void* self, int mid, int, const int*) { on_ack(m, self, mid); }

bool Peer::wait_ack(int mid, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline(seconds), [&] {
        return std::find(acked_.begin(), acked_.end(), mid) != acked_.end();
    });
}

bool Peer::subscribe(const std::string& topic, int qos) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
    return wait_ack(mid, 10.0);
}

bool Peer::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), (int)payload.size(), payload.data(), qos, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    return qos == 0 || wait_ack(mid, 10.0);
}

std::optional<PeerMessage> Peer::next(const std::string& topic, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto match = [&] {
        return std::find_if(inbox_.begin(), inbox_.end(), [&](const PeerMessage& m) { return m.topic == topic; });
    };
    if (!changed_.wait_until(lock, deadline(seconds), [&] { return match() != inbox_.end(); })) return std::nullopt;
    auto it = match();
    PeerMessage m = *it;
    inbox_.erase(it);
    return m;
}

size_t Peer::pending(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    return (size_t)std::count_if(inbox_.begin(), inbox_.end(), [&](const PeerMessage& m) { return m.topic == topic; });
}

}  // namespace e2e
