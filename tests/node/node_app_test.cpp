/*
 * Compares the exact console text of the border printer and the banner with the expected strings,
 * using the ConsoleTest fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/console.h"
#include "node/node_app.h"

namespace {

using NodeApp = ConsoleTest;

TEST_F(NodeApp, PrintBorderWritesExactlyNCharacters) {
    const struct {
        char ch;
        int n;
        std::string out;
    } cases[] = {{'=', 0, ""}, {'=', -3, ""}, {'*', 1, "*"}, {'=', 44, std::string(44, '=')}};
    // Each case is compared with its own text alone, so console() has to return just what was
    // written since it was last asked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        printBorder(c.ch, c.n);
        EXPECT_EQ(console(), c.out);
    }
}

TEST_F(NodeApp, DisplayBannerFramesTheName) {
    const std::string stars = "\t\t " + std::string(49, '*') + "\n\r";
    DisplayBanner("Skarvel Demo");
    EXPECT_EQ(console(), "\n\n\n\r" + stars + "\t\t    CC3220 Skarvel Demo Application       \n\r" + stars +
                             "\n\n\n\r");
}

}  // namespace
