// The simulated Wi-Fi network processor: roles, access points on the air,
// joins that complete after --join-ms of kernel time, and the event thread
// that hands every event to the firmware's handlers.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/host/kernel_host.h"
#include "platform/nwp/nwp_host.h"
#include "platform/nwp/nwp_internal.h"
#include "platform/host/settings_file.h"
#include "simplelink.h"

namespace {

using Event = std::variant<SlWlanEvent_t, SlNetAppEvent_t, SlSockEvent_t, SlDeviceEvent_t, SlDeviceFatal_t>;

constexpr uint32_t kLoopback = 0x7F000001;
// The processor's own address in the access-point role.
constexpr uint32_t kApAddress = 0xC0A80101;
// The access point vanished: beacons lost, not requested by the node.
constexpr uint8_t kReasonApLost = 1;

struct OnAir {
    std::string name;
    std::string passphrase;
    uint8_t bssid[6];
};

// A join accepted but not yet complete. The address is worked out beforehand, so completing the
// join needs no resolver call under the lock.
struct Join {
    OnAir ap;
    uint64_t dueUs;
    uint32_t ip;
};

// The lock guards every field. A pending join and an association never exist together: a new
// connect drops the link first, and completing a join clears it.
struct Processor {
    std::mutex m;
    std::condition_variable wake;  // the event thread: an event, a join, a stop
    std::condition_variable idle;  // sl_Stop: the handler in progress returned
    bool configured = false;
    bool started = false;
    uint8_t role = ROLE_STA;
    // Set by sl_WlanSetMode and copied to the current role by sl_Start, so a mode change shows
    // only after a stop and a start.
    uint8_t nextRole = ROLE_STA;
    std::deque<Event> events;
    // True while a handler runs without the lock; sl_Stop waits for it to turn false.
    bool delivering = false;
    std::optional<Join> join;
    std::optional<OnAir> associated;  // set once addressed as well
    uint32_t ip = 0;
};

// The configured access point taken off the air while the node runs.
std::atomic<bool> gApOffAir{false};

// Never destroyed: the event thread waits on it for ever, even during exit.
Processor& processor() {
    static Processor* p = new Processor;
    return *p;
}

// Locally administered and stable for a name, whatever the list order.
void bssid_of(const std::string& name, uint8_t* bssid) {
    // The 32-bit FNV-1a hash of the name. The multiplication relies on unsigned wrap-around.
    uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    const uint8_t b[6] = {0x02, 0x53, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    memcpy(bssid, b, sizeof(b));
}

std::optional<OnAir> on_air(const std::string& name) {
    const host::nwp::Settings& o = host::nwp::settings();
    std::optional<OnAir> found;
    // The first match wins, so the configured access point hides one given by --ap with the same
    // name; off the air, it lets that one answer instead.
    auto consider = [&](const std::string& apName, const std::string& passphrase) {
        if (apName == name && !found) found = OnAir{apName, passphrase, {}};
    };
    // The configured network is the one the node's settings join.
    const Board_Settings& node = host::settings::record();
    if (!o.noDefaultAp && !gApOffAir.load())
        consider(node.ssid, node.securityType == SL_WLAN_SEC_TYPE_OPEN ? "" : node.passphrase);
    for (const host::nwp::AccessPoint& ap : o.aps) consider(ap.name, ap.passphrase);
    if (found) bssid_of(found->name, found->bssid);
    return found;
}

// An open network accepts no security record or one of open type, and refuses a WPA one. A
// protected network compares exactly KeyLen bytes, so the key needs no terminating zero.
bool accepts(const OnAir& ap, const SlWlanSecParams_t* sec) {
    if (ap.passphrase.empty()) return sec == nullptr || sec->Type == SL_WLAN_SEC_TYPE_OPEN;
    return sec != nullptr && sec->Type == SL_WLAN_SEC_TYPE_WPA_WPA2 && sec->Key != nullptr &&
           std::string(reinterpret_cast<const char*>(sec->Key), sec->KeyLen) == ap.passphrase;
}

// The address the host uses towards the broker (what the node would get
// from the access point's DHCP server on its subnet).
uint32_t address_towards_broker() {
    const host::nwp::Settings& o = host::nwp::settings();
    const std::string name = o.brokerHost.empty() ? host::settings::record().brokerHost : o.brokerHost;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), "9", &hints, &found) != 0) return kLoopback;
    uint32_t ip = kLoopback;
    // Connecting a datagram socket sends nothing: it only makes the host choose a route, and
    // getsockname then tells the local address of that route. Any failure leaves the loopback
    // address.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (s >= 0 && connect(s, found->ai_addr, found->ai_addrlen) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        ip = ntohl(local.sin_addr.s_addr);
    if (s >= 0) close(s);
    freeaddrinfo(found);
    return ip;
}

// A template because the connect and disconnect records are separate types with the same link
// fields. The name fits in 32 bytes, as it equals the one that sl_WlanConnect checked.
template <typename Record>
void fill_link(Record* r, const OnAir& ap) {
    r->SsidLen = uint8_t(ap.name.size());
    memcpy(r->SsidName, ap.name.data(), ap.name.size());
    memcpy(r->Bssid, ap.bssid, sizeof(r->Bssid));
}

SlNetAppEvent_t ipv4_acquired(uint32_t ip) {
    SlNetAppEvent_t e{};
    e.Id = SL_NETAPP_EVENT_IPV4_ACQUIRED;
    e.Data.IpAcquiredV4.Ip = ip;
    e.Data.IpAcquiredV4.Gateway = (ip & 0xFFFFFF00u) | 1;
    e.Data.IpAcquiredV4.Dns = e.Data.IpAcquiredV4.Gateway;
    return e;
}

// Lock held. True when a link went down: run the cuts after unlocking.
bool drop_link(Processor& p, uint8_t reason) {
    // A join still pending is cancelled silently: with no link there is no event, and the result
    // is false.
    p.join.reset();
    if (!p.associated) return false;
    SlWlanEvent_t e{};
    e.Id = SL_WLAN_EVENT_DISCONNECT;
    // The event copies the name and BSSID from the association, so it must be filled before the
    // reset below.
    fill_link(&e.Data.Disconnect, *p.associated);
    e.Data.Disconnect.ReasonCode = reason;
    p.events.push_back(e);
    p.associated.reset();
    p.wake.notify_all();
    return true;
}

// Lock held.
void complete_due_join(Processor& p) {
    // Called only from the event thread, so it needs no wake-up after queueing.
    if (!p.join || kernel::now_us() < p.join->dueUs) return;
    SlWlanEvent_t e{};
    e.Id = SL_WLAN_EVENT_CONNECT;
    fill_link(&e.Data.Connect, p.join->ap);
    p.events.push_back(e);
    // The connect event goes before the address event, and both are queued before the association
    // is set. All of it happens under one lock, so reachable() is already true when the handlers
    // run.
    p.events.push_back(ipv4_acquired(p.join->ip));
    p.ip = p.join->ip;
    p.associated = p.join->ap;
    p.join.reset();
}

// One overload for each type in Event, so that std::visit picks the firmware's handler; a new
// event type needs one here too.
void deliver(SlWlanEvent_t& e) { SimpleLinkWlanEventHandler(&e); }
void deliver(SlNetAppEvent_t& e) { SimpleLinkNetAppEventHandler(&e); }
void deliver(SlSockEvent_t& e) { SimpleLinkSockEventHandler(&e); }
void deliver(SlDeviceEvent_t& e) { SimpleLinkGeneralEventHandler(&e); }
void deliver(SlDeviceFatal_t& e) { SimpleLinkFatalErrorEventHandler(&e); }

// Lock held: sleeps until an event may be due, in real time for kernel time.
void wait_for_work(Processor& p, std::unique_lock<std::mutex>& lock) {
    // With no join there is no deadline, so only a notification ends the sleep. Waking for no
    // reason does no harm, as sl_Task checks the join and the queue again.
    if (!p.join) {
        p.wake.wait(lock);
        return;
    }
    uint64_t now = kernel::now_us();
    if (now >= p.join->dueUs) return;
    // Turns the kernel time left into real time: 1,500,000 us at a scale of 10 is 150,000 us.
    // Rounding up keeps the thread from waking a fraction early and looping.
    auto real = std::chrono::duration<double, std::micro>((p.join->dueUs - now) / kernel::time_scale());
    p.wake.wait_for(lock, std::chrono::ceil<std::chrono::microseconds>(real));
}

void post(const Event& e) {
    Processor& p = processor();
    std::lock_guard lock(p.m);
    // Refused while stopped, so that no event from before a start reaches the handlers after it.
    if (!p.started) return;
    p.events.push_back(e);
    p.wake.notify_all();
}

// Lock held: the role the processor starts in until told otherwise.
void configure(Processor& p) {
    // The settings are read once. After that a role chosen by sl_WlanSetMode outlasts stops and
    // starts until nwp_reset clears the flag.
    if (p.configured) return;
    p.nextRole = host::nwp::settings().apRole ? ROLE_AP : ROLE_STA;
    p.configured = true;
}

}  // namespace

namespace host::nwp {

bool reachable() {
    Processor& p = processor();
    std::lock_guard lock(p.m);
    return p.started && p.role == ROLE_STA && p.associated.has_value();
}

}  // namespace host::nwp

void* sl_Task(void*) {
    Processor& p = processor();
    std::unique_lock lock(p.m);
    for (;;) {
        // Runs before the queue is looked at, since a join that has come due fills it.
        complete_due_join(p);
        if (p.events.empty()) {
            wait_for_work(p, lock);
            continue;
        }
        // Copied out because the handler runs unlocked: it may call functions that take this lock,
        // and other threads may change the queue meanwhile.
        Event e = p.events.front();
        p.events.pop_front();
        // Set before unlocking, or sl_Stop could find no handler running and return just before
        // one begins.
        p.delivering = true;
        lock.unlock();
        std::visit([](auto& record) { deliver(record); }, e);
        kernel::before_wait();
        lock.lock();
        p.delivering = false;
        p.idle.notify_all();
    }
}

int16_t sl_Start(const void*, char*, const void*) {
    Processor& p = processor();
    std::lock_guard lock(p.m);
    configure(p);
    // A second start changes nothing: it returns the current role and queues no further address
    // event.
    if (p.started) return p.role;
    p.started = true;
    p.role = p.nextRole;
    if (p.role == ROLE_AP) {
        p.events.push_back(ipv4_acquired(kApAddress));
        p.wake.notify_all();
    }
    return p.role;
}

int16_t sl_Stop(uint16_t) {
    Processor& p = processor();
    kernel::before_wait();  // it may wait for a handler under way
    bool linkWasUp;
    {
        std::unique_lock lock(p.m);
        if (!p.started) return 0;
        // Cleared before the wait, which releases the lock: post() then refuses new events, and
        // with the queue emptied no further handler begins.
        p.started = false;
        p.join.reset();
        linkWasUp = p.associated.has_value();
        p.associated.reset();
        p.events.clear();
        // Returns only once the running handler has. A handler must not call this itself, as it
        // would wait for its own end.
        p.idle.wait(lock, [&] { return !p.delivering; });
    }
    // The cuts run after the lock is released, since a cut that asks whether the network is
    // reachable takes the same lock. A stop queues no disconnect event.
    if (linkWasUp) host::nwp::run_link_down();
    return 0;
}

int16_t sl_WlanSetMode(uint8_t mode) {
    Processor& p = processor();
    std::lock_guard lock(p.m);
    if (!p.started) return SL_ERROR_NOT_STARTED;
    if (mode != ROLE_STA && mode != ROLE_AP && mode != ROLE_P2P) return SL_ERROR_GENERAL;
    p.nextRole = mode;
    return 0;
}

int16_t sl_WlanConnect(const signed char* pName, int16_t nameLen, const uint8_t*,
                       const SlWlanSecParams_t* pSecParams, const SlWlanSecParamsExt_t*) {
    if (pName == nullptr || nameLen < 0 || nameLen > 32) return SL_ERROR_GENERAL;
    std::optional<OnAir> ap = on_air(std::string(reinterpret_cast<const char*>(pName), nameLen));
    // A wrong key is treated like an absent network: the call still returns 0, but no connect
    // event follows.
    if (ap && !accepts(*ap, pSecParams)) ap.reset();
    // Done before locking, because the resolver may block and would hold up the event thread.
    const uint32_t ip = ap ? address_towards_broker() : 0;
    Processor& p = processor();
    bool linkDropped;
    {
        std::lock_guard lock(p.m);
        if (!p.started) return SL_ERROR_NOT_STARTED;
        if (p.role != ROLE_STA) return SL_ERROR_GENERAL;
        // The present link is dropped even when the requested network is not found.
        linkDropped = drop_link(p, SL_WLAN_DISCONNECT_USER_INITIATED);
        // Widened to 64 bits before multiplying, as --join-ms may be as large as UINT32_MAX; 1500
        // ms becomes 1,500,000 us.
        if (ap) p.join = Join{*ap, kernel::now_us() + uint64_t(host::nwp::settings().joinMs) * 1000, ip};
        // Wakes the event thread even without an event, so that it sleeps towards the new deadline
        // instead of the old one or none.
        p.wake.notify_all();
    }
    if (linkDropped) host::nwp::run_link_down();
    return 0;
}

int16_t sl_WlanDisconnect(void) {
    Processor& p = processor();
    {
        std::lock_guard lock(p.m);
        if (!p.started) return SL_ERROR_NOT_STARTED;
        // A join still pending is cancelled here too, yet the call returns the error, because no
        // link was up.
        if (!drop_link(p, SL_WLAN_DISCONNECT_USER_INITIATED)) return SL_ERROR_GENERAL;
    }
    host::nwp::run_link_down();
    return 0;
}

int16_t sl_NetCfgGet(uint16_t configId, uint16_t* pConfigOpt, uint16_t* pConfigLen, uint8_t* pValues) {
    Processor& p = processor();
    std::lock_guard lock(p.m);
    if (!p.started) return SL_ERROR_NOT_STARTED;
    switch (configId) {
        case SL_NETCFG_MAC_ADDRESS_GET:
            if (*pConfigLen < 6) return SL_ERROR_GENERAL;
            memcpy(pValues, host::nwp::settings().mac, 6);
            *pConfigLen = 6;
            return 0;
        case SL_NETCFG_IPV4_STA_ADDR_MODE: {
            if (*pConfigLen < sizeof(SlNetCfgIpV4Args_t)) return SL_ERROR_GENERAL;
            SlNetCfgIpV4Args_t rec{};
            // Without an association the call still succeeds, with a record of zeros.
            if (p.associated) {
                SlIpV4AcquiredAsync_t a = ipv4_acquired(p.ip).Data.IpAcquiredV4;
                rec = {a.Ip, 0xFFFFFF00u, a.Gateway, a.Dns};
            }
            memcpy(pValues, &rec, sizeof(rec));
            *pConfigLen = sizeof(rec);
            if (pConfigOpt != nullptr) *pConfigOpt = 1;  // addressed by DHCP
            return 0;
        }
        default:
            return SL_ERROR_GENERAL;
    }
}

namespace host::nwp {

bool started() {
    Processor& p = processor();
    std::lock_guard lock(p.m);
    return p.started;
}

}  // namespace host::nwp

namespace host {

void nwp_reset() {
    // Stops first and locks afterwards: sl_Stop takes the same lock, which is not recursive.
    sl_Stop(0);
    Processor& p = processor();
    std::lock_guard lock(p.m);
    p.configured = false;
}

void nwp_post_event(const SlWlanEvent_t& event) { post(event); }
void nwp_post_event(const SlNetAppEvent_t& event) { post(event); }
void nwp_post_event(const SlSockEvent_t& event) { post(event); }
void nwp_post_event(const SlDeviceEvent_t& event) { post(event); }
void nwp_post_event(const SlDeviceFatal_t& event) { post(event); }

// Also cancels a pending join. The access point stays on the air, so the node can join it again at
// once.
void network_lose_ap() {
    Processor& p = processor();
    bool linkDropped;
    {
        std::lock_guard lock(p.m);
        linkDropped = drop_link(p, kReasonApLost);
    }
    if (linkDropped) host::nwp::run_link_down();
}

void network_ap_on_air(bool on) {
    // Stored before the link is dropped, so that a node reconnecting on the disconnect event no
    // longer finds this network. Putting it back on the air joins nothing by itself.
    gApOffAir.store(!on);
    if (on) return;
    const std::string configured = host::settings::record().ssid;
    Processor& p = processor();
    bool linkDropped = false;
    {
        std::lock_guard lock(p.m);
        // Only the configured network is affected; a join or link to another access point goes on.
        if (p.join && p.join->ap.name == configured) p.join.reset();
        if (p.associated && p.associated->name == configured) linkDropped = drop_link(p, kReasonApLost);
    }
    if (linkDropped) host::nwp::run_link_down();
}

bool network_ap_is_on_air() { return on_air(host::settings::record().ssid).has_value(); }

}  // namespace host
