// The node away from its access point: its operator names an open network
// at the console, a pseudo-terminal here, and the node serves through it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/suite.h"
#include "tests/support/node_texts.h"

namespace {

using namespace suite;

class OperatorStory : public NodeStory {};

const std::string MISSED_LABAP = "Device could not connect to LabAP\n\r" + PROMPT;

}  // namespace

// A wrong name costs one retry wait and brings the prompt back; the right
// one brings the node to the broker. The answer is not kept: the next cycle
// tries the configured network again.
TEST_F(OperatorStory, TheNamedOpenNetworkCarriesTheNodeUntilTheCycleEnds) {
    start({"--no-ap", "--ap", "Cafe"}, e2e::Input::terminal);
    ASSERT_TRUE(shows(MISSED_LABAP));
    node->send("Nowhere\r");
    ASSERT_TRUE(shows("Nowhere\r\n\rTrying to connect to AP: Nowhere ...\n\r"));
    ASSERT_TRUE(shows("Device could not connect to Nowhere\n\r" + PROMPT));
    node->send("Cafe\r");
    ASSERT_TRUE(shows("Cafe\r\n\rTrying to connect to AP: Cafe ...\n\r"));
    ASSERT_TRUE(shows("\n\rDevice has connected to Cafe\n\rDevice IP Address is 127.0.0.1 \n\r\n\r"));
    ASSERT_TRUE(serving());

    e2e::ProgramResult scan = ctl({"scan", "--fmin", "430000000", "--fmax", "440000000", "--nsamples", "44"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out.rfind("periodogram from " + node_texts::MAC +
                                 " at 0000-00-00T00-00-00\n"
                                 "span: 430000000 Hz to 440000000 Hz, 11 readings, step 909091 Hz\n"
                                 "strongest: ",
                             0),
              0u)
        << scan.out;
    EXPECT_NE(scan.out.find(" dBm at 434545455 Hz\n"), std::string::npos) << "the built-in carrier";

    node->press_sw3();
    ASSERT_TRUE(shows(reopen(1)));
    ASSERT_TRUE(shows(MISSED_LABAP));
    EXPECT_EQ(node->console().count("Device has connected to"), 1u);
}
