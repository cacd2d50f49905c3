#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "node_documents.h"
#include "store.h"

using namespace skarvelctl;

namespace {

constexpr int64_t kArrival = 1499072707;

Sweep sweep(const std::string& node, int64_t received, long fmin, const std::string& data, long count = 3) {
    std::string error;
    auto p = parse_periodogram(node_documents::periodogram("2017-07-03T09-05-07", fmin, fmin + 999, count, data), &error);
    EXPECT_TRUE(p) << error;
    Sweep s{node, received, p.value_or(Periodogram{})};
    s.periodogram.mac_address = node;
    return s;
}

bool same(const Sweep& a, const Sweep& b) {
    const Periodogram &p = a.periodogram, &q = b.periodogram;
    return a.node == b.node && a.received == b.received && p.timestamp == q.timestamp && p.mac_address == q.mac_address &&
           p.fmin == q.fmin && p.fmax == q.fmax && p.levels == q.levels;
}

class StoreFile : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        char name[] = "/tmp/skarvelctl-store-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        dir = name;
        path = dir + "/s.sqlite";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::vector<Sweep> read(const Store::Selection& which = {}) {
        std::string error;
        auto store = Store::open(path, Store::Access::read, &error);
        EXPECT_TRUE(store) << error;
        std::vector<Sweep> out;
        if (store) {
            EXPECT_TRUE(store->each(which, [&](const Sweep& s) { out.push_back(s); return true; }, &error)) << error;
        }
        return out;
    }
};

}  // namespace

TEST_F(StoreFile, KeepsEverySweepAsItCameInTheOrderItCame) {
    const std::vector<Sweep> sweeps = {sweep("9884e3f6643f", kArrival + 5, 1000, "-86.7, -inf, -78.6"),
                                       sweep("0123456789ab", kArrival, 1000, "-126.7, -0.1, 12.3"),
                                       sweep("9884e3f6643f", kArrival + 5, 1000, "-3276.7, 3276.7, -100.0"),
                                       sweep("9884e3f6643f", kArrival + 9, 5000, "-90.0", 1)};
    std::string error;
    {
        auto store = Store::open(path, Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        for (const Sweep& s : sweeps) ASSERT_TRUE(store->add(s, &error)) << error;
    }
    std::vector<Sweep> back = read();
    ASSERT_EQ(back.size(), 4u);
    // By arrival; sweeps of the same second in the order they were stored.
    for (auto [got, want] : {std::pair{0, 1}, {1, 0}, {2, 2}, {3, 3}})
        EXPECT_TRUE(same(back[size_t(got)], sweeps[size_t(want)])) << got;
    EXPECT_TRUE(std::isinf(back[1].periodogram.levels[1]));

    // A second run appends to the store.
    {
        auto store = Store::open(path, Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->add(sweeps[0], &error)) << error;
    }
    EXPECT_EQ(read().size(), 5u);
}

TEST_F(StoreFile, SelectsByTimeAndNodeAndTellsTheSeriesApart) {
    std::string error;
    {
        auto store = Store::open(path, Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        for (int64_t t = 0; t < 4; ++t) ASSERT_TRUE(store->add(sweep("9884e3f6643f", kArrival + t, 1000, "-1.0, -2.0, -3.0"), &error));
        ASSERT_TRUE(store->add(sweep("0123456789ab", kArrival + 1, 1000, "-1.0, -2.0, -3.0"), &error));
        ASSERT_TRUE(store->add(sweep("9884e3f6643f", kArrival + 2, 7000, "-1.0, -2.0, -3.0"), &error));
    }
    struct Case { Store::Selection which; size_t sweeps; std::vector<std::string> series; };
    Case cases[] = {
        {{}, 6, {"9884e3f6643f 1000-1999 3 x4", "0123456789ab 1000-1999 3 x1", "9884e3f6643f 7000-7999 3 x1"}},
        {{kArrival + 1, kArrival + 2, ""}, 2, {"9884e3f6643f 1000-1999 3 x1", "0123456789ab 1000-1999 3 x1"}},
        {{kArrival + 1, INT64_MAX, "9884e3f6643f"}, 4, {"9884e3f6643f 1000-1999 3 x3", "9884e3f6643f 7000-7999 3 x1"}},
        {{kArrival + 4, INT64_MAX, ""}, 0, {}},
        {{INT64_MIN, INT64_MAX, "aaaaaaaaaaaa"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        auto store = Store::open(path, Store::Access::read, &error);
        ASSERT_TRUE(store) << error;
        std::vector<Store::Series> series;
        ASSERT_TRUE(store->series(c.which, series, &error)) << error;
        std::vector<std::string> texts;
        for (const auto& s : series)
            texts.push_back(s.node + " " + std::to_string(s.fmin) + "-" + std::to_string(s.fmax) + " " +
                            std::to_string(s.readings) + " x" + std::to_string(s.sweeps));
        EXPECT_EQ(texts, c.series);
        EXPECT_EQ(read(c.which).size(), c.sweeps);
    }
}

TEST_F(StoreFile, RefusesALevelItCannotHoldAndKeepsNothingOfIt) {
    std::string error;
    auto store = Store::open(path, Store::Access::write, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->add(sweep("9884e3f6643f", kArrival, 1000, "-1.0, -2.0, -3.0"), &error));
    EXPECT_FALSE(store->add(sweep("9884e3f6643f", kArrival, 1000, "-1.0, 3276.8, -3.0"), &error));
    EXPECT_EQ(error, "cannot store the sweep in " + path + ": a level of 3276.8 dBm is beyond what the store holds");
    store.reset();
    EXPECT_EQ(read().size(), 1u);
}

TEST_F(StoreFile, ReadingAStoreThatIsNotThere) {
    std::string error;
    EXPECT_FALSE(Store::open(path, Store::Access::read, &error));
    EXPECT_EQ(error, "cannot open store " + path + ": No such file or directory");
    std::ofstream{path};
    EXPECT_FALSE(Store::open(path, Store::Access::read, &error));
    EXPECT_EQ(error, "store " + path + " holds no sweeps yet");
}
