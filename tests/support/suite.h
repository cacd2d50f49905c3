// What the end-to-end stories of the node share: its topics and console
// texts, the time scale, and a fixture with a real broker, a back end on it
// and the real sweepnode.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/node_texts.h"
#include "tests/support/e2e.h"

namespace suite {

// Kernel seconds per real second unless a story needs another pace.
const double SCALE = 20;
// Real seconds one step may take before a story fails; only sanitizer
// builds come near it.
const double WAIT = 60;

using namespace node_texts;

// The console lines of one announce publish with its result.
std::string announce_published(int result);
// One row of skarvelctl's CSV: a reading's frequency and level (-inf for a
// zero at the detector).
struct Row {
    long hz;
    double dbm;
};
std::vector<Row> csv_rows(const std::string& csv);

// The last `n` bytes of `text` (a broker's log), for failure messages.
std::string tail(const std::string& text, size_t n = 3000);
// A wait for `text` on `node`'s console as an assertion: a failure tells the
// text and what the console showed after the text seen last.
::testing::AssertionResult console_shows(bool shown, const std::string& text, e2e::NodeProcess& node);

// A broker (logging every packet), a back end subscribed to the node's
// announces and documents, and the node once start() has run. The node
// must write nothing on standard error: sanitizer reports go there.
class NodeStory : public ::testing::Test {
protected:
    e2e::Broker broker{e2e::BrokerOptions{.logAll = true}};
    e2e::Peer backEnd{broker.port()};
    std::unique_ptr<e2e::NodeProcess> node;

    void SetUp() override;
    void TearDown() override;

    // Where the node's broker connection leads.
    virtual std::string route() const { return broker.address(); }
    virtual double scale() const { return SCALE; }
    void start(const std::vector<std::string>& more = {}, e2e::Input input = e2e::Input::pipe);
    // The console shows `text` after what an earlier wait has seen.
    ::testing::AssertionResult shows(const std::string& text);
    // The cycle has subscribed and left its start wait.
    ::testing::AssertionResult serving();
    // skarvelctl against the broker, run to its end.
    e2e::ProgramResult ctl(std::vector<std::string> args);
    std::vector<std::string> ctl_argv(std::vector<std::string> args) const;
};

}  // namespace suite
