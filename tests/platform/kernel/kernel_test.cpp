// The kernel layer as the firmware uses it: heap, threads, queues, timers, clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "tests/support/poll.h"
#include "kernel.h"

namespace {

// Heap capacity, heap use and the clock scale belong to the whole process, not to a test. Each
// test therefore starts at 32768 bytes and real-time pace, and measures heap use against a value
// taken at its own start instead of against zero. TearDown puts back only the scale, because
// threads and sleeps outside these tests would feel it; a capacity that a test shrank is restored
// by the next SetUp.
struct KernelTest : ::testing::Test {
    void SetUp() override {
        kernel::heap_set_capacity(32768);
        kernel::set_time_scale(1.0);
    }
    void TearDown() override { kernel::set_time_scale(1.0); }
};

TEST_F(KernelTest, HeapChargesBlocksWithOverheadAndFailsWhenFull) {
    size_t before = kernel::heap_used();
    // The three costs fit a payload rounded up to 8 bytes plus 8 bytes of overhead: 1 and 8 both
    // give 8 + 8 = 16, and 9 gives 16 + 8 = 24.
    EXPECT_EQ(kernel::heap_block_cost(1), 16u);
    EXPECT_EQ(kernel::heap_block_cost(8), 16u);
    EXPECT_EQ(kernel::heap_block_cost(9), 24u);
    void* a = kernel_malloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kernel::heap_used(), before + kernel::heap_block_cost(100));
    // Only 50 bytes are left. A block of 64 cannot fit, while one of 32 can, and it does so only
    // if the refused request left nothing charged.
    kernel::heap_set_capacity(kernel::heap_used() + 50);
    EXPECT_EQ(kernel_malloc(64), nullptr);
    void* b = kernel_malloc(32);
    EXPECT_NE(b, nullptr);
    kernel_free(b);
    kernel_free(a);
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST_F(KernelTest, ReallocHoldsBothBlocksWhileMoving) {
    size_t before = kernel::heap_used();
    char* p = static_cast<char*>(kernel_malloc(4096));
    ASSERT_NE(p, nullptr);
    // The fill lets the last byte of the old block, q[4095], show that the contents moved along
    // with the block.
    std::memset(p, 'x', 4096);
    // The mark is reset while the first block is held, so the peak read later comes from the
    // reallocations and not from an earlier test.
    kernel::heap_reset_high_water();
    // Room for the new block alone, not for both at once.
    kernel::heap_set_capacity(before + kernel::heap_block_cost(8192) + 100);
    // The old block stays charged while the new one is requested, so this fails although 8192
    // bytes alone would fit. The failure leaves p valid: it is passed to the second attempt below.
    EXPECT_EQ(kernel_realloc(p, 8192), nullptr);
    kernel::heap_set_capacity(32768);
    char* q = static_cast<char*>(kernel_realloc(p, 8192));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[4095], 'x');
    EXPECT_EQ(kernel::heap_high_water(),
              before + kernel::heap_block_cost(4096) + kernel::heap_block_cost(8192));
    kernel_free(q);
    EXPECT_EQ(kernel::heap_used(), before);
    // A null pointer with size 0 still yields a real block, and size 0 on a real block frees it
    // and returns null. The pair must bring heap use back to where it began.
    void* empty = kernel_realloc(nullptr, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(kernel_realloc(empty, 0), nullptr);
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST_F(KernelTest, AllocationFromInterruptContextIsAFault) {
    // The death test runs its statement in a child process, so the interrupt context entered there
    // does not stay behind in this one. The last argument is matched against what the child writes
    // to standard error.
    EXPECT_DEATH(
        {
            kernel::enter_interrupt_context();
            (void)kernel_malloc(1);
        },
        "interrupt");
}

// Counts thread bodies that have started. It goes up before the sleep, so a higher count does not
// yet mean that the thread has ended.
std::atomic<int> gRan{0};
void* body(void*) {
    gRan.fetch_add(1);
    // Keeps the thread alive for 20 ms, so that its creator can still see the stack charged.
    kernel_usleep(20000);
    return nullptr;
}

TEST_F(KernelTest, ThreadStacksAreChargedWhileTheThreadLives) {
    size_t before = kernel::heap_used();
    for (size_t stack : {4096u, 2048u}) {
        pthread_attr_t attrs;
        ASSERT_EQ(kernel_pthread_attr_init(&attrs), 0);
        sched_param prio{};
        prio.sched_priority = 2;
        ASSERT_EQ(kernel_pthread_attr_setschedparam(&attrs, &prio), 0);
        // A detached thread is never joined, so its stack must be given back when it ends by
        // itself.
        ASSERT_EQ(kernel_pthread_attr_setdetachstate(&attrs, PTHREAD_CREATE_DETACHED), 0);
        ASSERT_EQ(kernel_pthread_attr_setstacksize(&attrs, stack), 0);
        pthread_t t;
        // Read before the thread exists. The wait below needs both of its conditions: the count
        // shows that the body ran, and threads_alive() shows that it is gone.
        int ran = gRan.load();
        ASSERT_EQ(kernel_pthread_create(&t, &attrs, body, nullptr), 0);
        EXPECT_EQ(kernel::heap_used(), before + kernel::heap_block_cost(stack));
        while (gRan.load() == ran || kernel::threads_alive() > 0) kernel_usleep(1000);
        EXPECT_EQ(kernel::heap_used(), before);
    }
}

TEST_F(KernelTest, ThreadAttributesOutsideTheTargetsRangesAreRefused) {
    pthread_attr_t attrs;
    kernel_pthread_attr_init(&attrs);
    sched_param prio{};
    prio.sched_priority = 16;
    EXPECT_EQ(kernel_pthread_attr_setschedparam(&attrs, &prio), EINVAL);
    EXPECT_EQ(kernel_pthread_attr_setstacksize(&attrs, 0), EINVAL);
    EXPECT_EQ(kernel_pthread_attr_setdetachstate(&attrs, 42), EINVAL);
    // With 1000 bytes left, a 4096-byte stack cannot be charged. Creation then reports EAGAIN, a
    // lack of memory, where the setters above report EINVAL for a bad value.
    kernel::heap_set_capacity(kernel::heap_used() + 1000);
    kernel_pthread_attr_setstacksize(&attrs, 4096);
    pthread_t t;
    EXPECT_EQ(kernel_pthread_create(&t, &attrs, body, nullptr), EAGAIN);
}

// Sent and received as raw bytes. Its size is both the queue's message size and the length given
// to each call, so a receive buffer is always large enough.
struct Elem {
    int32_t a;
    void* b;
    int32_t c;
};

// Opens the named queue, creating it with room for 8 messages if there is none. Queues outlive
// their descriptors, so each test uses a name of its own to avoid finding another test's messages.
mqd_t open_queue(const char* name) {
    mq_attr attr{};
    attr.mq_maxmsg = 8;
    attr.mq_msgsize = sizeof(Elem);
    return mq_open(name, O_CREAT | O_RDWR, 0, &attr);
}

// The timed queue calls take an absolute time on the kernel clock. A deadline of now() has already
// come when the call is made, which turns it into a try without waiting.
timespec now() {
    timespec t{};
    kernel_clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

TEST_F(KernelTest, QueueDeliversInOrderAndRefusesAtOnceWhenFull) {
    mqd_t q = open_queue("order");
    ASSERT_NE(q, nullptr);
    // Each deadline has already come, yet the send succeeds: the deadline matters only when there
    // is no room.
    for (int32_t i = 0; i < 8; ++i) {
        Elem e{i, nullptr, 0};
        timespec t = now();
        ASSERT_EQ(mq_timedsend(q, reinterpret_cast<char*>(&e), sizeof e, 0, &t), 0);
    }
    Elem e{8, nullptr, 0};
    timespec t = now();
    EXPECT_EQ(mq_timedsend(q, reinterpret_cast<char*>(&e), sizeof e, 0, &t), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // The depth stays at 8, so the refused ninth message left no trace.
    EXPECT_EQ(kernel::queue_depth("order"), 8);
    for (int32_t i = 0; i < 8; ++i) {
        Elem got{};
        ASSERT_EQ(mq_receive(q, reinterpret_cast<char*>(&got), sizeof got, nullptr),
                  static_cast<ssize_t>(sizeof got));
        EXPECT_EQ(got.a, i);
    }
    timespec t2 = now();
    Elem got{};
    EXPECT_EQ(mq_timedreceive(q, reinterpret_cast<char*>(&got), sizeof got, nullptr, &t2), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    mq_close(q);
}

TEST_F(KernelTest, QueueOutlivesItsDescriptorsAndCloseWakesAReceiver) {
    mqd_t q = open_queue("lives");
    Elem e{7, nullptr, 0};
    timespec t = now();
    ASSERT_EQ(mq_timedsend(q, reinterpret_cast<char*>(&e), sizeof e, 0, &t), 0);
    ASSERT_EQ(mq_close(q), 0);
    EXPECT_EQ(mq_timedsend(q, reinterpret_cast<char*>(&e), sizeof e, 0, &t), -1);
    EXPECT_EQ(errno, EBADF);
    // Opening the same name again finds the message that was sent through the closed descriptor.
    mqd_t again = open_queue("lives");
    Elem got{};
    ASSERT_GT(mq_receive(again, reinterpret_cast<char*>(&got), sizeof got, nullptr), 0);
    EXPECT_EQ(got.a, 7);
    // The 20 ms give the receive below time to block before the close. EBADF is expected either
    // way.
    std::thread closer([&] {
        kernel_usleep(20000);
        mq_close(again);
    });
    EXPECT_EQ(mq_receive(again, reinterpret_cast<char*>(&got), sizeof got, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    closer.join();
    EXPECT_EQ(mq_open("never-made", O_RDWR), reinterpret_cast<mqd_t>(-1));
}

// Atomic because SIGEV_THREAD runs the callback on a thread other than the test's.
std::atomic<int> gTicks{0};
void tick(sigval) { gTicks.fetch_add(1); }

TEST_F(KernelTest, TimersTickOnTheScaledClockAndStopWhenDeleted) {
    kernel::set_time_scale(100.0);
    sigevent sev{};
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = tick;
    timer_t timer;
    ASSERT_EQ(kernel_timer_create(CLOCK_MONOTONIC, &sev, &timer), 0);
    EXPECT_EQ(kernel::timers_alive(), 1);
    itimerspec its{};
    // it_value sets the first expiry and it_interval the later ones. A zero it_value would disarm
    // the timer instead of starting it.
    its.it_value.tv_nsec = 100000000;
    its.it_interval.tv_nsec = 100000000;
    gTicks = 0;
    // Taken before the timer is armed, so the measured span covers all ten periods.
    uint64_t start = kernel::now_ms();
    ASSERT_EQ(kernel_timer_settime(timer, 0, &its, nullptr), 0);
    ASSERT_TRUE(e2e::poll_until([] { return gTicks.load() >= 10; }, 30));
    // Ten 100 ms periods of kernel time: about 1 s of it, 10 ms of real time.
    EXPECT_GE(kernel::now_ms() - start, 1000u);
    ASSERT_EQ(kernel_timer_delete(timer), 0);
    int after = gTicks.load();
    // Five periods of kernel time, 5 ms of real time: a timer that survived its deletion would
    // raise the count.
    kernel_usleep(500000);
    EXPECT_EQ(gTicks.load(), after);
    EXPECT_EQ(kernel::timers_alive(), 0);
}

TEST_F(KernelTest, TimedReceiveWakesOnASendOrTimesOutOnKernelTime) {
    kernel::set_time_scale(1000.0);
    mqd_t q = open_queue("kernel-test-wake");
    ASSERT_NE(q, reinterpret_cast<mqd_t>(-1));
    Elem got;
    timespec deadline = now();
    deadline.tv_sec += 1;
    uint64_t start = kernel::now_ms();
    EXPECT_EQ(mq_timedreceive(q, reinterpret_cast<char*>(&got), sizeof got, nullptr, &deadline), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(kernel::now_ms() - start, 1000u);
    // The message may arrive before or during the receive; both must deliver it. The one-hour
    // deadline is 3.6 s of real time at this scale, which leaves the thread time to start.
    std::thread poster([&] {
        Elem e{7, nullptr, 7};
        timespec at = now();
        mq_timedsend(q, reinterpret_cast<char*>(&e), sizeof e, 0, &at);
    });
    deadline = now();
    deadline.tv_sec += 3600;
    EXPECT_EQ(mq_timedreceive(q, reinterpret_cast<char*>(&got), sizeof got, nullptr, &deadline), (ssize_t)sizeof got);
    poster.join();
    mq_close(q);
}

TEST_F(KernelTest, SleepsRunOnKernelTime) {
    kernel::set_time_scale(1000.0);
    auto real = std::chrono::steady_clock::now();
    uint64_t start = kernel::now_ms();
    kernel_sleep(2);
    EXPECT_GE(kernel::now_ms() - start, 2000u);
    // Two kernel seconds take about 2 ms here. A sleep on the real clock would take 2 s and fail
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::milliseconds(1000));
}

// A tick is a few microseconds of real time at this pace: no sleep may end
// before its time, so a thousand of them last a thousand ticks.
TEST_F(KernelTest, ShortSleepsAddUpOnAFastClock) {
    kernel::set_time_scale(1000.0);
    uint64_t start = kernel::now_ms();
    for (int i = 0; i < 1000; i++) kernel_usleep(1000);
    EXPECT_GE(kernel::now_ms() - start, 1000u);
}

}  // namespace
