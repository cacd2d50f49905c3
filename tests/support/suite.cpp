#include "tests/support/suite.h"

#include <sstream>

#include "tests/support/node_documents.h"

namespace suite {

std::string announce_published(int result) {
    return "\n\r CC3200 Publishes the following message \n\rTopic: " + std::string(ANNOUNCE_TOPIC) + "\n\rData: " +
           node_documents::kAnnounce + "\n\rreturn val: " + std::to_string(result) + "\n\r";
}

std::vector<Row> csv_rows(const std::string& csv) {
    std::vector<Row> rows;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        size_t comma = line.find(',');
        rows.push_back({std::stol(line.substr(0, comma)), std::stod(line.substr(comma + 1))});
    }
    return rows;
}

std::string tail(const std::string& text, size_t n) {
    return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

void NodeStory::SetUp() {
    ASSERT_TRUE(broker.running());
    ASSERT_TRUE(backEnd.connected());
    ASSERT_TRUE(backEnd.subscribe(ANNOUNCE_TOPIC));
    ASSERT_TRUE(backEnd.subscribe(DATA_TOPIC));
}

void NodeStory::TearDown() {
    if (node) {
        EXPECT_EQ(node->errors().text(), "");
    }
}

void NodeStory::start(const std::vector<std::string>& more, e2e::Input input) {
    node = std::make_unique<e2e::NodeProcess>(e2e::NodeProcess::args_for(route(), scale(), more), input);
}

::testing::AssertionResult console_shows(bool shown, const std::string& text, e2e::NodeProcess& node) {
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the console never showed\n"
                                         << ::testing::PrintToString(text) << "\nafter what it showed last:\n"
                                         << node.console().tail();
}

::testing::AssertionResult NodeStory::shows(const std::string& text) {
    return console_shows(node->wait_for(text, WAIT), text, *node);
}

::testing::AssertionResult NodeStory::serving() {
    ::testing::AssertionResult subscribed = shows("Client subscribed on skarvel/placeholder\n\r,");
    return subscribed ? shows(SERVING) : subscribed;
}

std::vector<std::string> NodeStory::ctl_argv(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--broker", broker.address()});
    return e2e::skarvelctl_argv(args);
}

e2e::ProgramResult NodeStory::ctl(std::vector<std::string> args) { return e2e::Process(ctl_argv(args)).finish(WAIT); }

}  // namespace suite
