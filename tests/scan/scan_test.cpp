// Scan requests and the sweep over the virtual front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/front_end.h"
#include "rf/adc_read.h"
#include "scan/scan.h"
#include "tests/support/transcript.h"
#include "tests/support/node_texts.h"

namespace {

// The raw result in the text is fixed at 3125 whatever the voltage; only the microvolts after it
// vary.
std::string result_line(uint32_t uv) {
    return "ADC channel 1 convert result (3125): " + std::to_string(uv) + " uV\n\r";
}

// The received copy's layout: header, topic, NUL, payload, NUL.
struct Request {
    // The element points into this string, so a Request must stay where it was built: the element
    // of a copy would still point at the first one's text.
    std::string buffer;
    msgQueue element;
    uint32_t payloadOffset;

    explicit Request(const std::string& payload) {
        const std::string topic = "skarvel/clients/command/" + node_texts::MAC;
        // Twelve header bytes put the topic at offset 12, and its NUL moves the payload to 12 +
        // length + 1, which is the + 13 below. The last NUL ends the payload.
        buffer = std::string(12, '\0') + topic + '\0' + payload + '\0';
        element = {EVT_MSG_RECEIVED, buffer.data(), (int32_t)topic.size()};
        payloadOffset = (uint32_t)topic.size() + 13;
    }
};

}  // namespace

class InitScanTest : public ConsoleTest {};

// The cases pin the order of the checks. The keys are looked up as nsamples, fmin, fmax wherever
// they stand in the text, and the first one missing ends the request. Only then are zero values
// refused, next a negative count, and last a sweep of too many steps. The count is divided by 4
// and truncated toward zero before it is checked, so 3 and -3 both become 0 and get the zero
// message, while -40 becomes -10 and gets the negative one.
TEST_F(InitScanTest, ReadsAndVetsTheRequest) {
    // The step is (fmax - fmin + 1) / count, truncated, and at most 1026 steps pass: 1026000 Hz
    // over 1026 readings gives 1000 and passes, 1027000 Hz over 1027 also gives 1000 but needs
    // 1027 steps. With fmin above fmax the count itself is held to 1026. Numbers saturate at the
    // 32-bit limits, so the widest span is 4294967296 Hz and needs 64-bit arithmetic; over
    // 536870911 readings it leaves a step of 8.
    struct Case {
        const char* name;
        const char* payload;
        // In a "Found" line the text before the tab is the value as cut from the payload and the
        // number after it is what was parsed: "40}" keeps its brace, yet still reads as 40 and
        // gives 10.
        std::string lines;
        // A refused request is expected back as all zeros, even when some of its values were found
        // and valid.
        scan_vals job;
    } cases[] = {
        {"example", "{\"scan\": 1, \"nsamples\": 4096, \"fmin\": 100000000, \"fmax\": 200000000, \"gain\": 1}",
         "Found n_samples val:  4096\t1024\n\rFound fmin val:  100000000\t100000000\n\r"
         "Found fmax val:  200000000\t200000000\n\r"
         "Scanning from:\n\rMin:\t100 MHz\n\rMax:\t200 MHz\n\rN_Samples:\t1024\n\r",
         {100000000, 200000000, 1024}},
        {"no nsamples", "{\"scan\": 1, \"fmin\": 1, \"fmax\": 2}",
         "Scan received without n_samples value, canceling...\n\n\r", {0, 0, 0}},
        {"no fmin", "{\"scan\": 1, \"nsamples\": 40, \"fmax\": 2000000}",
         "Found n_samples val:  40\t10\n\rFMIN not given! Exiting...\n\n\r", {0, 0, 0}},
        {"no fmax", "{\"scan\": 1, \"nsamples\": 40, \"fmin\": 2000000}",
         "Found n_samples val:  40\t10\n\rFound fmin val:  2000000\t2000000\n\rFMAX not given! Exiting...\n\n\r",
         {0, 0, 0}},
        {"zero fmin", "{\"nsamples\": 40, \"fmin\": 0, \"fmax\": 2000000, \"scan\": 1}",
         "Found n_samples val:  40\t10\n\rFound fmin val:  0\t0\n\rFound fmax val:  2000000\t2000000\n\r"
         "Zero freq value received!\n\n\r",
         {0, 0, 0}},
        {"zero fmax", "{\"nsamples\": 40, \"fmin\": 1000000, \"fmax\": 0, \"scan\": 1}",
         "Found n_samples val:  40\t10\n\rFound fmin val:  1000000\t1000000\n\rFound fmax val:  0\t0\n\r"
         "Zero freq value received!\n\n\r",
         {0, 0, 0}},
        {"nsamples 1", "{\"nsamples\": 1, \"fmin\": 1000000, \"fmax\": 2000000, \"scan\": 1}",
         "Found n_samples val:  1\t0\n\rFound fmin val:  1000000\t1000000\n\rFound fmax val:  2000000\t2000000\n\r"
         "Zero freq value received!\n\n\r",
         {0, 0, 0}},
        {"nsamples 3", "{\"nsamples\": 3, \"fmin\": 1000000, \"fmax\": 2000000, \"scan\": 1}",
         "Found n_samples val:  3\t0\n\rFound fmin val:  1000000\t1000000\n\rFound fmax val:  2000000\t2000000\n\r"
         "Zero freq value received!\n\n\r",
         {0, 0, 0}},
        {"nsamples -3 truncates to 0", "{\"nsamples\": -3, \"fmin\": 1000000, \"fmax\": 2000000, \"scan\": 1}",
         "Found n_samples val:  -3\t0\n\rFound fmin val:  1000000\t1000000\n\rFound fmax val:  2000000\t2000000\n\r"
         "Zero freq value received!\n\n\r",
         {0, 0, 0}},
        {"negative count", "{\"nsamples\": -40, \"fmin\": 1000000, \"fmax\": 2000000, \"scan\": 1}",
         "Found n_samples val:  -40\t-10\n\rFound fmin val:  1000000\t1000000\n\r"
         "Found fmax val:  2000000\t2000000\n\rNegative n_samples value received!\n\n\r",
         {0, 0, 0}},
        {"fmin above fmax", "{\"nsamples\": 40, \"fmin\": 300000000, \"fmax\": 200000000, \"scan\": 1}",
         "Found n_samples val:  40\t10\n\rFound fmin val:  300000000\t300000000\n\r"
         "Found fmax val:  200000000\t200000000\n\r"
         "Scanning from:\n\rMin:\t300 MHz\n\rMax:\t200 MHz\n\rN_Samples:\t10\n\r",
         {300000000, 200000000, 10}},
        {"fmin above fmax, more readings than data holds",
         "{\"cmd\": \"scan\", \"nsamples\": 8000, \"fmin\": 410000000, \"fmax\": 400000000, \"x\": 0}",
         "Found n_samples val:  8000\t2000\n\rFound fmin val:  410000000\t410000000\n\r"
         "Found fmax val:  400000000\t400000000\n\rStep size -4999 needs more than 1026 steps, canceling...\n\n\r",
         {0, 0, 0}},
        {"fmin above fmax, 1026 readings", "{\"nsamples\": 4104, \"fmin\": 410000000, \"fmax\": 400000000, \"x\": 0}",
         "Found n_samples val:  4104\t1026\n\rFound fmin val:  410000000\t410000000\n\r"
         "Found fmax val:  400000000\t400000000\n\r"
         "Scanning from:\n\rMin:\t410 MHz\n\rMax:\t400 MHz\n\rN_Samples:\t1026\n\r",
         {410000000, 400000000, 1026}},
        {"fmin above fmax, 1027 readings", "{\"nsamples\": 4108, \"fmin\": 410000000, \"fmax\": 400000000, \"x\": 0}",
         "Found n_samples val:  4108\t1027\n\rFound fmin val:  410000000\t410000000\n\r"
         "Found fmax val:  400000000\t400000000\n\rStep size -9737 needs more than 1026 steps, canceling...\n\n\r",
         {0, 0, 0}},
        {"brace before a later comma", "{\"cmd\": \"scan\", \"fmin\": 400000000, \"fmax\": 410000000, \"opts\": {\"nsamples\": 40}, \"x\": 0}",
         "Found n_samples val:  40}\t10\n\rFound fmin val:  400000000\t400000000\n\r"
         "Found fmax val:  410000000\t410000000\n\r"
         "Scanning from:\n\rMin:\t400 MHz\n\rMax:\t410 MHz\n\rN_Samples:\t10\n\r",
         {400000000, 410000000, 10}},
        {"last member", "{\"scan\": 1, \"fmin\": 430000000, \"fmax\": 440000000, \"nsamples\": 44}",
         "Found n_samples val:  44\t11\n\rFound fmin val:  430000000\t430000000\n\r"
         "Found fmax val:  440000000\t440000000\n\r"
         "Scanning from:\n\rMin:\t430 MHz\n\rMax:\t440 MHz\n\rN_Samples:\t11\n\r",
         {430000000, 440000000, 11}},
        {"end of text", "\"scan\",\"fmin\":430000000,\"fmax\":440000000,\"nsamples\":44",
         "Found n_samples val: 44\t11\n\rFound fmin val: 430000000\t430000000\n\r"
         "Found fmax val: 440000000\t440000000\n\r"
         "Scanning from:\n\rMin:\t430 MHz\n\rMax:\t440 MHz\n\rN_Samples:\t11\n\r",
         {430000000, 440000000, 11}},
        {"key at the very end", "{\"scan\": 1, \"fmin\": 1, \"fmax\": 2, \"nsamples",
         "Found n_samples val: \t0\n\rFound fmin val:  1\t1\n\rFound fmax val:  2\t2\n\r"
         "Zero freq value received!\n\n\r",
         {0, 0, 0}},
        {"step 0", "{\"scan\": 1, \"nsamples\": 4000, \"fmin\": 1000000, \"fmax\": 1000099}",
         "Found n_samples val:  4000\t1000\n\rFound fmin val:  1000000\t1000000\n\r"
         "Found fmax val:  1000099\t1000099\n\rStep size 0 needs more than 1026 steps, canceling...\n\n\r",
         {0, 0, 0}},
        {"1026 steps", "{\"scan\": 1, \"nsamples\": 4104, \"fmin\": 1000000, \"fmax\": 2025999}",
         "Found n_samples val:  4104\t1026\n\rFound fmin val:  1000000\t1000000\n\r"
         "Found fmax val:  2025999\t2025999\n\r"
         "Scanning from:\n\rMin:\t1 MHz\n\rMax:\t2 MHz\n\rN_Samples:\t1026\n\r",
         {1000000, 2025999, 1026}},
        {"1027 steps", "{\"scan\": 1, \"nsamples\": 4108, \"fmin\": 1000000, \"fmax\": 2026999}",
         "Found n_samples val:  4108\t1027\n\rFound fmin val:  1000000\t1000000\n\r"
         "Found fmax val:  2026999\t2026999\n\rStep size 1000 needs more than 1026 steps, canceling...\n\n\r",
         {0, 0, 0}},
        {"huge values saturate", "{\"scan\": 1, \"nsamples\": 99999999999, \"fmin\": -99999999999, \"fmax\": 99999999999}",
         "Found n_samples val:  99999999999\t536870911\n\rFound fmin val:  -99999999999\t-2147483648\n\r"
         "Found fmax val:  99999999999\t2147483647\n\rStep size 8 needs more than 1026 steps, canceling...\n\n\r",
         {0, 0, 0}},
        {"widest span", "{\"scan\": 1, \"nsamples\": 4, \"fmin\": -99999999999, \"fmax\": 99999999999}",
         "Found n_samples val:  4\t1\n\rFound fmin val:  -99999999999\t-2147483648\n\r"
         "Found fmax val:  99999999999\t2147483647\n\r"
         "Scanning from:\n\rMin:\t-2147 MHz\n\rMax:\t2147 MHz\n\rN_Samples:\t1\n\r",
         {INT32_MIN, INT32_MAX, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r(c.payload);
        // 12 is the topic's offset, right behind the header.
        const scan_vals job = initScan(r.element, 12, r.payloadOffset);
        // Reading the console also empties it, so each case is compared with its own output alone.
        EXPECT_EQ(console(), c.lines);
        EXPECT_EQ(job.fmin, c.job.fmin);
        EXPECT_EQ(job.fmax, c.job.fmax);
        EXPECT_EQ(job.n_samples, c.job.n_samples);
    }
}

class ScanTest : public FrontEndTest {
protected:
    void SetUp() override {
        FrontEndTest::SetUp();
        // The readings outlive a test, so they are refilled each time. 0xAA, or 170, marks a slot
        // that the sweep has not written; a scene that reads 170 mV would be mistaken for it.
        memset(data, 0xAA, sizeof data);
    }
};

// fmax - fmin + 1 a multiple of the count: exactly count steps, the last at
// fmax - step + 1, each tuned to its whole MHz.
TEST_F(ScanTest, SweepsEqualStepsAndNarratesThem) {
    scene("floor 50.2");
    uint8_t* readings = Scan(1000000000, 1000000000 + 3 * 1500000 - 1, 3);
    ASSERT_EQ(readings, data);
    // The floor is the same at each frequency, so the last voltage stands for all three result
    // lines.
    const uint32_t v = adcValue1MicroVolt[0];
    EXPECT_EQ(v / 1000, 50u);
    EXPECT_EQ(console(), "Num samples: 3\n\rStep Size: 1500000\n\r"
                         "Target set:\t1000\n\r" + result_line(v) +
                         "Target set:\t1001\n\r" + result_line(v) +
                         "Target set:\t1003\n\r" + result_line(v) + "Done\n\r");
    // Each reading is stored as whole millivolts, 50.2 becoming 50, and the fourth slot keeps its
    // fill because there is no fourth step.
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{50, 50, 50, 0xAA}));
    const std::vector<double> tunes = host::rf::tunes();
    ASSERT_EQ(tunes.size(), 3u);
    // The synthesizer is tuned 110 MHz below the target: 1000 gives 890. The second target is
    // 1001.5 MHz, cut to 1001 before the offset.
    EXPECT_NEAR(tunes[0], 890, 1e-3);
    EXPECT_NEAR(tunes[1], 891, 1e-3);
    EXPECT_NEAR(tunes[2], 893, 1e-3);
    // One tuning takes 14 frames, and SetUp cleared those sent earlier.
    EXPECT_EQ(host::rf::frames().size(), 3 * 14u);
}

// The example job: 1025 steps from 100 to 199 MHz, the part below the plan
// tuned to 157 MHz; the 1025th reading fits, nothing is written beyond.
TEST_F(ScanTest, ExampleJobMakes1025Steps) {
    scene("floor 20");
    // The step is 100000001 / 1024 = 97656, cut from 97656.25. The remainder leaves room for one
    // step more than the count: 1024 * 97656 = 99999744 is still inside the span, so reading 1024
    // exists, at 199 MHz.
    Scan(100000000, 200000000, 1024);
    const std::string out = console();
    const std::string start = "Num samples: 1024\n\rStep Size: 97656\n\r"
                              "PLL request 100.000000 MHz below range, tuning 157 MHz\n\rTarget set:\t100\n\r";
    EXPECT_EQ(out.substr(0, start.size()), start);
    EXPECT_EQ(e2e::occurrences(out, "Target set:"), 1025u);
    // Readings 1014 to 1024 lie at 199 MHz, which makes 11.
    EXPECT_EQ(e2e::occurrences(out, "Target set:\t199\n\r"), 11u);
    // Reading 583 is at 156.9 MHz and reading 584 at 157.03, so 0 to 583 are the ones below range.
    EXPECT_EQ(e2e::occurrences(out, "below range, tuning 157 MHz\n\r"), 584u);
    EXPECT_EQ(out.substr(out.size() - 6), "Done\n\r");
    EXPECT_EQ(data[1024], 20);
    EXPECT_EQ(data[1025], 0xAA);
    EXPECT_EQ(host::rf::tunes().size(), 1025u);
}

TEST_F(ScanTest, FminAboveFmaxMakesNoStep) {
    // The span is -99999999 Hz, and a tenth of it truncates to -9999999. A negative step ends the
    // sweep before the first tuning, but both the opening lines and "Done" are still printed.
    Scan(300000000, 200000000, 10);
    EXPECT_EQ(console(), "Num samples: 10\n\rStep Size: -9999999\n\rDone\n\r");
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_TRUE(host::rf::frames().empty());
}

// Jobs that initScan refuses never reach the sweep; if one did, it makes no
// step rather than divide by zero or run past `data`.
TEST_F(ScanTest, UnvettedJobsStayInsideTheReadings) {
    // One case for each way a step can be unusable: a count of 0 reports step 0 without dividing,
    // a negative count turns the step negative, 100 Hz over 1000 readings truncates to 0, and
    // 2000001 Hz over 1100 gives 1818, which would need 1101 steps.
    struct Case {
        int32_t fmin, fmax, n;
        const char* lines;
    } cases[] = {
        {1000000, 2000000, 0, "Num samples: 0\n\rStep Size: 0\n\rDone\n\r"},
        {1000000, 2000000, -5, "Num samples: -5\n\rStep Size: -200000\n\rDone\n\r"},
        {1000000, 1000099, 1000, "Num samples: 1000\n\rStep Size: 0\n\rDone\n\r"},
        {1000000, 3000000, 1100, "Num samples: 1100\n\rStep Size: 1818\n\rDone\n\r"},
    };
    for (const Case& c : cases) {
        Scan(c.fmin, c.fmax, c.n);
        EXPECT_EQ(console(), c.lines);
    }
    // Frames add up over the loop, so this one check after it covers all the cases.
    EXPECT_TRUE(host::rf::frames().empty());
    EXPECT_EQ(data[0], 0xAA);
}

TEST_F(ScanTest, ReadingKeepsTheLowEightBitsOfTheMillivolts) {
    scene("floor 300.2");
    // Equal limits with a count of 1 span 1 Hz, which makes exactly one step.
    Scan(500000000, 500000000, 1);
    EXPECT_EQ(adcValue1MicroVolt[0] / 1000, 300u);
    // 300 does not fit in a byte: 300 - 256 = 44.
    EXPECT_EQ(data[0], 44);
}

TEST_F(ScanTest, StrongCarrierPeaksAtItsReading) {
    scene("floor 5\ncarrier 500 200");
    const int32_t fmin = 480000000, fmax = 520000000, n = 41;
    Scan(fmin, fmax, n);
    const int64_t step = step_size(fmin, fmax, n);
    // The step is 40000001 / 41 = 975609, cut down, so the sweep makes 42 readings rather than 41;
    // the search must cover them all and stop before the filled slots, whose 170 is no reading.
    const int peak = (int)(std::max_element(data, data + 42) - data);
    // Reading 21 is at 500.49 MHz, the only one whose whole MHz is 500; its neighbours fall on 499
    // and 501.
    EXPECT_EQ((fmin + peak * step) / 1000000, 500);
    EXPECT_NEAR(data[peak], 200, 2);
    for (int i = 0; i < 42; i++) {
        if (i != peak) {
            // The limit of 6 is just above the floor of 5, and it also fails on a slot left at
            // 170, so it proves that each of the 42 was written.
            EXPECT_LE(data[i], 6) << i;
        }
    }
}
