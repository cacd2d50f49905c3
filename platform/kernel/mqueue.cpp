// In-process message queues: opened by name, never unlinked, living as long
// as the process. Each open gives a descriptor of its own; closing it wakes
// its waiters. The queue's storage is charged to the kernel heap once.
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/kernel_host.h"
#include "kernel.h"
#include "platform/kernel/kernel_internal.h"

namespace {

// Holds a copy of the sender's bytes at their own length, which may be less than the queue's
// `msgsize`.
struct Message {
    unsigned prio;
    std::vector<char> bytes;
};

// `elements` is kept by falling priority, oldest first within one priority. Senders waiting for
// room and receivers waiting for data share `changed`, so each change must notify all of them.
struct Queue {
    long maxmsg;
    long msgsize;
    std::deque<Message> elements;
    std::condition_variable changed;
};

}  // namespace

// What an mqd_t points to. O_NONBLOCK belongs to the descriptor, so two opens of one queue can
// differ.
struct KernelQueue {
    Queue* queue;
    bool open;
    long flags;
};

namespace {

// One lock covers all queues and descriptors. Entries are not erased, and neither container moves
// its elements when it grows, so the pointers handed out stay valid, even for a descriptor closed
// during a wait.
struct Registry {
    std::mutex lock;
    std::map<std::string, Queue> byName;
    std::deque<KernelQueue> descriptors;
};

Registry& registry() {
    static Registry& r = *new Registry;  // never destroyed: waiters outlive main
    return r;
}

// Call with the registry lock held, since `open` changes under it. Null and the -1 of a failed
// open are ruled out before the dereference.
bool usable(mqd_t d) { return d && d != reinterpret_cast<mqd_t>(-1) && d->open; }

mqd_t fail(int err) {
    errno = err;
    return reinterpret_cast<mqd_t>(-1);
}

// Waits on `q` until `ready` or the deadline (kernel time, 0: none) passes.
template <typename Ready>
int wait_for(std::unique_lock<std::mutex>& g, KernelQueue* d, const struct timespec* abstime,
             Ready ready) {
    // Kept across all rounds of this one wait.
    bool settled = false;
    // Checked again after every wake, as another thread may have taken the message or the room
    // first. A ready queue succeeds even when the deadline has already passed.
    while (d->open && !ready()) {
        if (d->flags & O_NONBLOCK) return EAGAIN;
        if (kernel::settled_first(g, &settled)) continue;
        if (!abstime) {
            d->queue->changed.wait(g);
            continue;
        }
        uint64_t deadline = kernel::timespec_us(*abstime);
        // Kernel time decides the timeout, not the outcome of the host wait, which may end early.
        if (kernel::now_us() >= deadline) return ETIMEDOUT;
        d->queue->changed.wait_until(g, kernel::real_deadline(deadline));
    }
    // A descriptor closed during the wait gives EBADF, even if the queue has become ready.
    return d->open ? 0 : EBADF;
}

int send(mqd_t d, const char* msg, size_t len, unsigned prio, const struct timespec* abstime) {
    Registry& r = registry();
    std::unique_lock<std::mutex> g(r.lock);
    if (!usable(d)) return errno = EBADF, -1;
    Queue& q = *d->queue;
    // Tested before waiting, so an oversized message fails at once even on a full queue.
    if (static_cast<long>(len) > q.msgsize) return errno = EMSGSIZE, -1;
    int rc = wait_for(g, d, abstime, [&] { return static_cast<long>(q.elements.size()) < q.maxmsg; });
    if (rc) return errno = rc, -1;
    // Goes behind every message of equal or higher priority: with 5, 3, 3, 1 queued, a new 3 lands
    // just before the 1.
    auto at = q.elements.begin();
    while (at != q.elements.end() && at->prio >= prio) ++at;
    q.elements.insert(at, Message{prio, std::vector<char>(msg, msg + len)});
    q.changed.notify_all();
    return 0;
}

ssize_t receive(mqd_t d, char* msg, size_t len, unsigned* prio, const struct timespec* abstime) {
    Registry& r = registry();
    std::unique_lock<std::mutex> g(r.lock);
    if (!usable(d)) return errno = EBADF, -1;
    Queue& q = *d->queue;
    // The buffer must hold the largest message the queue allows, not just the next one: with
    // `msgsize` 64, a 32-byte buffer fails even for a 4-byte message.
    if (static_cast<long>(len) < q.msgsize) return errno = EMSGSIZE, -1;
    int rc = wait_for(g, d, abstime, [&] { return !q.elements.empty(); });
    if (rc) return errno = rc, -1;
    Message m = std::move(q.elements.front());
    q.elements.pop_front();
    std::memcpy(msg, m.bytes.data(), m.bytes.size());
    if (prio) *prio = m.prio;
    // There is room now, so waiting senders must look again.
    q.changed.notify_all();
    return static_cast<ssize_t>(m.bytes.size());
}

}  // namespace

mqd_t mq_open(const char* name, int oflag, ...) {
    const struct mq_attr* attr = nullptr;
    // The mode and attributes are passed only with O_CREAT; reading them otherwise would be
    // undefined.
    if (oflag & O_CREAT) {
        va_list ap;
        va_start(ap, oflag);
        va_arg(ap, int);  // mode: the kernel has no permissions
        attr = va_arg(ap, const struct mq_attr*);
        va_end(ap);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto found = r.byName.find(name);
    if (found == r.byName.end()) {
        if (!(oflag & O_CREAT)) return fail(ENOENT);
        if (!attr || attr->mq_maxmsg <= 0 || attr->mq_msgsize <= 0) return fail(EINVAL);
        // Charged before the queue exists, so a refusal leaves nothing behind. Ten messages of 64
        // bytes are one block of 640, costing 648 with the heap's overhead.
        if (!kernel::heap_charge(static_cast<size_t>(attr->mq_maxmsg * attr->mq_msgsize)))
            return fail(ENOMEM);
        // Built in place, because a Queue holds a condition variable and cannot be moved. Opening
        // an existing queue skips this branch and ignores the given attributes.
        found = r.byName.try_emplace(name).first;
        found->second.maxmsg = attr->mq_maxmsg;
        found->second.msgsize = attr->mq_msgsize;
    } else if ((oflag & O_CREAT) && (oflag & O_EXCL)) {
        return fail(EEXIST);
    }
    r.descriptors.push_back(KernelQueue{&found->second, true, oflag & O_NONBLOCK});
    return &r.descriptors.back();
}

// Ends this descriptor only; the queue, its messages and its heap charge remain for other and
// later opens. A second close gives EBADF.
int mq_close(mqd_t d) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!usable(d)) return errno = EBADF, -1;
    d->open = false;
    // Waiters on other descriptors wake too, find their own still open and go on waiting.
    d->queue->changed.notify_all();
    return 0;
}

int mq_timedsend(mqd_t d, const char* msg, size_t len, unsigned prio,
                        const struct timespec* abstime) {
    return send(d, msg, len, prio, abstime);
}

ssize_t mq_receive(mqd_t d, char* msg, size_t len, unsigned* prio) {
    return receive(d, msg, len, prio, nullptr);
}

ssize_t mq_timedreceive(mqd_t d, char* msg, size_t len, unsigned* prio,
                               const struct timespec* abstime) {
    return receive(d, msg, len, prio, abstime);
}

int mq_getattr(mqd_t d, struct mq_attr* attr) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!usable(d)) return errno = EBADF, -1;
    *attr = {};
    attr->mq_flags = d->flags;
    attr->mq_maxmsg = d->queue->maxmsg;
    attr->mq_msgsize = d->queue->msgsize;
    attr->mq_curmsgs = static_cast<long>(d->queue->elements.size());
    return 0;
}

int mq_setattr(mqd_t d, const struct mq_attr* attr, struct mq_attr* old) {
    // Must come before the lock below, since mq_getattr takes the same non-recursive mutex. It
    // also captures the flags before they change.
    if (old && mq_getattr(d, old) != 0) return -1;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!usable(d)) return errno = EBADF, -1;
    // Only O_NONBLOCK can be changed; the sizes in `attr` are ignored.
    d->flags = attr->mq_flags & O_NONBLOCK;
    return 0;
}

// Returns -1 for a name never opened, which differs from 0 for an empty queue.
long kernel::queue_depth(const char* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto found = r.byName.find(name);
    return found == r.byName.end() ? -1 : static_cast<long>(found->second.elements.size());
}
