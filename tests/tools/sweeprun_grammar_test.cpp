// The scenario files the runner takes, and where and why it refuses the rest.
#include <gtest/gtest.h>

#include <string>

#include "scenario.h"
#include "tests/support/node_texts.h"

namespace {

using sweeprun::Kind;
using sweeprun::Scenario;

// One rejected input. An accepted file or a differently worded message both fail its row.
struct Bad {
    const char* text;
    // Compared whole, so rewording a message in the parser, or adding a key or step to a "known"
    // list, means changing the rows here that quote it.
    const char* error;
};

const Bad BAD[] = {
    {"", "s.yaml:1:1: the file holds no scenario"},
    {"- a\n- b\n", "s.yaml:1:1: a scenario is a map of name, node and steps"},
    {"name: x\nsteps: [{press: SW2}]\ncolour: red\n", "s.yaml:3:1: unknown key 'colour' in a scenario (known: name, node, steps)"},
    {"steps: [{press: SW2}]\n", "s.yaml:1:1: a scenario needs a name"},
    {"name: x\n", "s.yaml:1:1: a scenario needs steps"},
    {"name: x\nsteps: []\n", "s.yaml:2:8: steps must be a list of at least one step"},
    {"name: x\nnode: --time-scale\nsteps: [{press: SW2}]\n", "s.yaml:2:7: node must be a list of sweepnode's options"},
    {"name: x\nnode: [[a]]\nsteps: [{press: SW2}]\n", "s.yaml:2:8: an option of sweepnode must be a text"},
    {"name: x\nsteps:\n  - press: SW4\n", "s.yaml:3:12: the button must be SW2 or SW3, not 'SW4'"},
    {"name: x\nsteps:\n  - jump: high\n",
     "s.yaml:3:5: unknown step 'jump' (known: wait-console, press, type, expect-publish, expect-led, expect-heap, "
     "publish, link, delay, and timeout beside one)"},
    {"name: x\nsteps:\n  - timeout: 2s\n",
     "s.yaml:3:5: a step needs one of wait-console, press, type, expect-publish, expect-led, expect-heap, publish, "
     "link, delay"},
    {"name: x\nsteps:\n  - press: SW2\n    type: a\n", "s.yaml:4:5: a step does one thing; 'type' comes after press"},
    {"name: x\nsteps:\n  - wait-console: a\n    timeout: 2 s\n",
     "s.yaml:4:14: timeout must be a time such as 500ms, 2s or 1m, not '2 s'"},
    {"name: x\nsteps:\n  - wait-console: a\n    timeout: 10\n",
     "s.yaml:4:14: timeout must be a time such as 500ms, 2s or 1m, not '10'"},
    {"name: x\nsteps:\n  - press: SW2\n    timeout: 1s\n",
     "s.yaml:4:14: timeout means nothing to press, which does not wait"},
    {"name: x\nsteps:\n  - wait-console: \"\"\n", "s.yaml:3:19: wait-console needs at least one byte"},
    {"name: x\nsteps:\n  - wait-console: \"\\q\"\n", "s.yaml:3:22: unknown escape character: q"},
    {"name: x\nsteps:\n  - expect-publish: {json: {a: 1}}\n", "s.yaml:3:21: expect-publish needs a topic"},
    {"name: x\nsteps:\n  - expect-publish: {topic: t, json: {a: 1}, text: b}\n",
     "s.yaml:3:52: expect-publish takes json or text, not both"},
    {"name: x\nsteps:\n  - expect-publish: {topic: t, qos: 1}\n",
     "s.yaml:3:32: unknown key 'qos' in expect-publish (known: topic, json, text)"},
    {"name: x\nsteps:\n  - expect-led: {D8: on}\n", "s.yaml:3:18: unknown key 'D8' in expect-led (known: D5, D6, D7)"},
    {"name: x\nsteps:\n  - expect-led: {D6: dim}\n", "s.yaml:3:22: an LED's level must be on or off, not 'dim'"},
    {"name: x\nsteps:\n  - expect-heap: {below: -1}\n",
     "s.yaml:3:26: below must be a whole number up to 1073741824, not '-1'"},
    {"name: x\nsteps:\n  - publish: {payload: x}\n", "s.yaml:3:14: publish needs a topic"},
    {"name: x\nsteps:\n  - publish: {topic: a/#}\n", "s.yaml:3:22: publish needs a topic without wildcards"},
    {"name: x\nsteps:\n  - publish: {topic: a, qos: 3}\n", "s.yaml:3:30: qos must be a whole number up to 2, not '3'"},
    {"name: x\nsteps:\n  - link: {broker: off}\n", "s.yaml:3:20: broker takes cut or heal, not 'off'"},
    {"name: x\nsteps:\n  - link: {ap: cut}\n", "s.yaml:3:16: ap takes off or on, not 'cut'"},
    {"name: x\nsteps:\n  - link: {ap: off, broker: cut}\n",
     "s.yaml:3:11: link takes one of broker: cut|heal or ap: off|on"},
    {"name: x\nsteps:\n  - delay: soon\n", "s.yaml:3:12: delay must be a time such as 500ms, 2s or 1m, not 'soon'"},
    {"name: x\nsteps:\n  - press: [SW2\n", "s.yaml:4:1: end of sequence flow not found"},
    // What the file holds comes back inert: it goes to a terminal.
    {"name: x\nsteps:\n  - press: \"\\e[31mred\"\n", "s.yaml:3:12: the button must be SW2 or SW3, not '\\x1b[31mred'"},
    {"name: x\nsteps:\n  - press: \"\\u009b2J \xc5\x82\"\n",
     "s.yaml:3:12: the button must be SW2 or SW3, not '\\u009b2J \xc5\x82'"},
    {"name: x\nsteps:\n  - \"a\\nb\": 1\n",
     "s.yaml:3:5: unknown step 'a\\x0ab' (known: wait-console, press, type, expect-publish, expect-led, "
     "expect-heap, publish, link, delay, and timeout beside one)"},
    {"name: x\nsteps:\n  - type: \"\\\x1b\"\n", "s.yaml:3:14: unknown escape character: \\x1b"},
    {"\x1b]0;\x07: x\n", "s.yaml:1:1: unknown key '\\x1b]0;\\x07' in a scenario (known: name, node, steps)"},
    // Anchors cannot make a json nest in itself or grow past memory.
    {"name: x\nsteps:\n  - expect-publish: {topic: t, json: &a {x: *a}}\n",
     "s.yaml:3:42: json holds more than 1000 members"},
    {"name: x\nsteps:\n  - expect-publish:\n      topic: t\n      json:\n"
     "        a: &a {a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8}\n"
     "        b: &b {a: *a, b: *a, c: *a, d: *a, e: *a, f: *a, g: *a, h: *a}\n"
     "        c: &c {a: *b, b: *b, c: *b, d: *b, e: *b, f: *b, g: *b, h: *b}\n"
     "        d: {a: *c, b: *c}\n",
     "s.yaml:6:22: json holds more than 1000 members"},
};

// The last row shows how members behind aliases are counted: again at every use. &a holds 8, &b 8
// + 8 * 8 = 72 and &c 8 + 8 * 72 = 584. With their own keys a, b and c take 9 + 73 + 585 = 667, so
// the count passes 1000 inside the first *c of d. The 1001st member is a key b inside &a, so the
// error names the place where that key is written, 6:22, and not the alias that led there. A map
// that contains itself meets the same limit.
TEST(SweeprunGrammar, EachBadFileIsRefusedAtItsLineAndColumn) {
    for (const Bad& b : BAD) {
        // The rows go on after a failure, so the trace prints the input that the failure belongs
        // to.
        SCOPED_TRACE(b.text);
        // Fresh for every row, so that an error left by an earlier row cannot satisfy this one.
        Scenario s;
        std::string error;
        EXPECT_FALSE(sweeprun::parse(b.text, "s.yaml", &s, &error));
        EXPECT_EQ(error, b.error);
    }
}

// Uses all nine kinds of step in eleven steps. expect-publish comes twice to cover json and text,
// link twice to cover broker and ap.
TEST(SweeprunGrammar, TheIssuesExampleReadsStepByStep) {
    // A raw string, so the backslash escapes reach the parser as written and are decoded there,
    // not by the C++ compiler. It is interrupted twice to splice the node's MAC into a topic.
    const std::string text = R"(name: SW2 announces at once
node: [--time-scale, "10"]          # options for sweepnode
steps:
  - wait-console: "Client subscribed on skarvel/placeholder\n\r,"
    timeout: 30s
  - press: SW2
  - expect-publish:
      topic: skarvel/clients/announce/)" + node_texts::MAC + R"(
      json: {message: ANNOUNCE, payload: {manet: false}}
    timeout: 2s
  - expect-led: {D6: off, D7: on}
  - publish: {topic: skarvel/clients/command/)" + node_texts::MAC + R"(, payload: '{"cmd": "send_config"}', qos: 2}
  - link: {broker: cut}
  - expect-publish: {topic: "skarvel/#", text: "\x1b]"}
    timeout: 1.5s
  - link: {ap: on}
  - expect-heap: {below: 30000}
  - delay: 250ms
  - type: "LabAP\r"
)";
    Scenario s;
    std::string error;
    ASSERT_TRUE(sweeprun::parse(text, "s.yaml", &s, &error)) << error;
    EXPECT_EQ(s.name, "SW2 announces at once");
    EXPECT_EQ(s.nodeArgs, (std::vector<std::string>{"--time-scale", "10"}));
    // Must stop the test on a mismatch: the checks below index up to st[10], and operator[] does
    // not check its range.
    ASSERT_EQ(s.steps.size(), 11u);
    const auto& st = s.steps;
    EXPECT_EQ(st[0].kind, Kind::WAIT_CONSOLE);
    EXPECT_EQ(st[0].text, "Client subscribed on skarvel/placeholder\n\r,");
    EXPECT_EQ(st[0].timeoutMs, 30000u);
    EXPECT_EQ(st[0].line, 4);
    EXPECT_EQ(st[1].kind, Kind::PRESS);
    // A press may not be given a timeout in the file, but the field still carries the default of
    // 10 s.
    EXPECT_EQ(st[1].timeoutMs, 10000u) << "the default";
    EXPECT_EQ(st[2].timeoutMs, 2000u);
    EXPECT_EQ(st[2].json.scalars.at("message"), "ANNOUNCE");
    // Scalars in an expected json are kept as text, so the YAML false is the string "false" here.
    EXPECT_EQ(st[2].json.maps.at("payload").scalars.at("manet"), "false");
    // Holds the LEDs the step names and no others: D5 has no entry, which differs from an entry
    // that says off.
    EXPECT_EQ(st[3].leds, (std::map<std::string, bool>{{"D6", false}, {"D7", true}}));
    // The payload of a publish arrives in the same field as the text of a wait or an expectation.
    EXPECT_EQ(st[4].text, "{\"cmd\": \"send_config\"}");
    EXPECT_EQ(st[4].qos, 2);
    // Joined so that one comparison covers both target and action.
    EXPECT_EQ(st[5].target + " " + st[5].action, "broker cut");
    EXPECT_EQ(st[6].text, "\x1b]");
    // Fractions of a second are accepted: 1.5 s becomes 1500 ms.
    EXPECT_EQ(st[6].timeoutMs, 1500u);
    EXPECT_EQ(st[7].target + " " + st[7].action, "ap on");
    EXPECT_EQ(st[8].below, 30000u);
    EXPECT_EQ(st[9].delayMs, 250u);
    EXPECT_EQ(st[10].text, "LabAP\r");
    // The description quotes the text, so the escape byte appears as the four characters \x1b. The
    // step's timeout is not part of it.
    EXPECT_EQ(sweeprun::describe(st[6]), "expect-publish skarvel/# text \"\\x1b]\"");
}

// The reports quote console bytes so that they read back as the same bytes,
// with nothing in them that acts on a terminal.
TEST(SweeprunGrammar, AQuotedTextReadsBackAsItsBytes) {
    struct Case {
        std::string bytes, quoted;
    };
    const Case CASES[] = {
        {"ready\n\r\t", "\"ready\\n\\r\\t\""},
        {"say \"\\\"", "\"say \\\"\\\\\\\"\""},
        {"\x1b[2J\x7f", "\"\\x1b[2J\\x7f\""},
        {"\xc2\x9b[2J", "\"\\u009b[2J\""},
        {"\xc5\x82\xe2\x82\xac", "\"\xc5\x82\xe2\x82\xac\""},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(sweeprun::quote(c.bytes), c.quoted);
        Scenario s;
        std::string error;
        // The quoted form is placed in a file as it is, so quote() may only use escapes that a
        // double-quoted YAML text understands.
        ASSERT_TRUE(sweeprun::parse("name: x\nsteps: [{type: " + c.quoted + "}]\n", "s.yaml", &s, &error)) << error;
        EXPECT_EQ(s.steps[0].text, c.bytes);
    }
}

TEST(SweeprunGrammar, AFileThatCannotBeReadIsNamed) {
    Scenario s;
    std::string error;
    // No line was read, so the position is 0:0, which cannot be confused with an error in the
    // contents, where counting starts at 1.
    EXPECT_FALSE(sweeprun::load("/nonexistent/s.yaml", &s, &error));
    EXPECT_EQ(error, "/nonexistent/s.yaml:0:0: cannot be read");
}

}  // namespace
