// The RF scene's text format and its level in frequency and time.
#include "platform/rf/scene.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include "platform/rf/detector.h"

namespace host::rf {
namespace {

// Half-width of the receiver's response to a narrow carrier.
constexpr double CARRIER_HALF_WIDTH_MHZ = 1.0;
constexpr double DAY_HOURS = 24.0;
constexpr double EARTH_RADIUS_M = 6371e3;
// Free-space loss at 1 Hz and 1 m: 20·log10(4π/c).
constexpr double LOSS_AT_1HZ_1M_DB = -147.55;
// The document's levels: dBm = 20·log10(mV) - 126.7.
constexpr double DBM_AT_1MV = -126.7;
constexpr double EIRP_MAX_DBM = 100;
constexpr double PATHLOSS_MAX = 10;
// Every world's random choices; a node's own seed plays no part in them.
constexpr uint32_t WORLD_SEED = 0x5EED;

// A word of a statement and the words after it up to the next such word.
struct Group {
    // The keyword that opens a line is the first group's word; in every later group the word is
    // one of kWordsAfter.
    std::string word;
    std::vector<std::string> args;
};

// The words that may follow a statement's own numbers, each with its own.
const char* const kWordsAfter[] = {"on", "off", "bursts", "daily", "drift", "hop", "at"};
const char* const kSignals[] = {"carrier", "hump", "plateau"};

// These words split a line wherever they stand, so no statement can use one of them as a plain
// argument.
bool is_word_after(const std::string& w) {
    return std::find(std::begin(kWordsAfter), std::end(kWordsAfter), w) != std::end(kWordsAfter);
}

// Cuts the comment off (without a '#', find gives npos and substr keeps the whole line), then
// splits at the schedule words. "carrier 434 180 on 2 off 3" becomes carrier [434, 180], on [2],
// off [3]. A blank or comment-only line gives no groups.
std::vector<Group> groups(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<Group> out;
    std::string tok;
    while (in >> tok) {
        if (out.empty() || is_word_after(tok)) {
            out.push_back({tok, {}});
        } else {
            out.back().args.push_back(tok);
        }
    }
    return out;
}

bool number(const std::string& tok, double* v, std::string* why) {
    char* end = nullptr;
    const double d = std::strtod(tok.c_str(), &end);
    // A misspelt schedule word is not split off by groups() and arrives here among the numbers, so
    // it is reported as a word rather than as a bad number. The cast matters because isalpha is
    // undefined for negative char values.
    if (end == tok.c_str() && std::isalpha((unsigned char)tok[0])) {
        *why = "unknown word '" + tok + "'";
        return false;
    }
    // strtod also takes "inf", "nan" and a numeric prefix such as "12x"; the finite test and the
    // end test refuse them. `v` is written only on success.
    if (end == tok.c_str() || *end != '\0' || !std::isfinite(d) || d < 0) {
        *why = "not a number of 0 or more: '" + tok + "'";
        return false;
    }
    *v = d;
    return true;
}

// A number that may be below 0, from lo to hi.
bool signed_number(const std::string& tok, double lo, double hi, double* v) {
    char* end = nullptr;
    const double d = std::strtod(tok.c_str(), &end);
    // Both limits are allowed. A trailing character, an empty token or a value that is not finite
    // fails, and `v` then keeps what it had.
    if (end == tok.c_str() || *end != '\0' || !std::isfinite(d) || d < lo || d > hi) return false;
    *v = d;
    return true;
}

bool numbers(const Group& g, std::vector<double>* v, std::string* why) {
    for (const std::string& tok : g.args) {
        double d;
        if (!number(tok, &d, why)) return false;
        v->push_back(d);
    }
    return true;
}

std::string needs(const std::string& word, size_t lo, size_t hi) {
    // SIZE_MAX as `hi` stands for no upper limit. Otherwise the text reads "1 number", "2 numbers"
    // or "1 or 2 numbers", which fits ranges at most one wide.
    if (hi == SIZE_MAX) return "'" + word + "' needs " + std::to_string(lo) + " or more numbers";
    return "'" + word + "' needs " + std::to_string(lo) + (lo == hi ? "" : " or " + std::to_string(hi)) +
           (hi == 1 ? " number" : " numbers");
}

// The numbers of a group, lo to hi of them.
bool count(const Group& g, size_t lo, size_t hi, std::vector<double>* v, std::string* why) {
    // A token that is no number is reported before a wrong count is.
    if (!numbers(g, v, why)) return false;
    if (v->size() >= lo && v->size() <= hi) return true;
    *why = needs(g.word, lo, hi);
    return false;
}

bool daily(const Group& g, Course* c, std::string* why) {
    if (g.args.empty()) {
        *why = "'daily' needs 1 or more HOUR=FACTOR";
        return false;
    }
    for (const std::string& tok : g.args) {
        const size_t eq = tok.find('=');
        double hour, factor;
        if (eq == std::string::npos || !number(tok.substr(0, eq), &hour, why) ||
            !number(tok.substr(eq + 1), &factor, why)) {
            *why = "'daily' needs HOUR=FACTOR, not '" + tok + "'";
            return false;
        }
        // daily_factor() searches these points by bisection, so they must be stored in rising
        // order. Equal hours pass and make a step: with "8=1 8=0.2" the factor jumps from 1 to 0.2
        // at 8:00.
        if (hour > DAY_HOURS || (!c->daily.empty() && hour < c->daily.back().hour)) {
            *why = "'daily' hours must rise from 0 to 24: '" + tok + "'";
            return false;
        }
        c->daily.push_back({hour, factor});
    }
    return true;
}

// One schedule word of a statement into its course.
bool schedule(const Group& g, Course* c, std::string* why) {
    std::vector<double> v;
    if (g.word == "daily") return daily(g, c, why);
    if (g.word == "hop") {
        if (!count(g, 2, SIZE_MAX, &v, why)) return false;
        // shift() reads a dwell of 0 as no hopping, so a 0 accepted here would silently switch the
        // hops off. The burst slot and the drift period below are refused at 0 for the same
        // reason.
        if (v[0] == 0) {
            *why = "'hop' needs a dwell of more than 0 s";
            return false;
        }
        c->hopDwellS = v[0];
        c->hops.assign(v.begin() + 1, v.end());
        return true;
    }
    // "at" and "daily" do not get this far, so the words left are on, off, bursts and drift; the
    // last branch can therefore take drift without a test.
    const bool two = g.word == "bursts" || g.word == "drift";
    if (!count(g, two ? 2 : 1, two ? 2 : 1, &v, why)) return false;
    if (g.word == "on") {
        c->onS = v[0];
    } else if (g.word == "off") {
        c->offS = v[0];
    } else if (g.word == "bursts") {
        if (v[0] == 0 || v[1] > 1) {
            *why = "'bursts' needs a slot of more than 0 s and a duty from 0 to 1";
            return false;
        }
        c->burstSlotS = v[0];
        c->burstDuty = v[1];
    } else {
        if (v[1] == 0) {
            *why = "'drift' needs a period of more than 0 s";
            return false;
        }
        c->driftMhz = v[0];
        c->driftPeriodS = v[1];
    }
    return true;
}

// Whether a statement takes a word after its own numbers.
bool takes(const std::string& head, const std::string& w) {
    // `head` is "emitter carrier" or the like here, the word emitter() put into the shape, hence
    // the prefix match.
    if (w == "at") return head.rfind("emitter", 0) == 0;
    // level_at() does not shift the floor, so a hop or a drift would have no effect on it.
    if (head == "floor") return w == "daily";
    return head != "jitter" && head != "pathloss";
}

// The schedule words after a statement's own numbers, into `c`; an
// emitter's place is its own.
bool course(const std::vector<Group>& gs, const std::string& head, Course* c, std::string* why) {
    // Starts at group 1, since group 0 holds the statement's own numbers. Each word may come once,
    // in any order, which is why the on/off pair is checked after the loop.
    std::vector<std::string> seen;
    for (size_t i = 1; i < gs.size(); i++) {
        const std::string& w = gs[i].word;
        if (std::find(seen.begin(), seen.end(), w) != seen.end()) {
            *why = "'" + w + "' given twice";
            return false;
        }
        if (!takes(head, w)) {
            *why = "'" + head + "' takes no '" + w + "'";
            return false;
        }
        seen.push_back(w);
        if (w != "at" && !schedule(gs[i], c, why)) return false;
    }
    const bool on = std::find(seen.begin(), seen.end(), "on") != seen.end();
    const bool off = std::find(seen.begin(), seen.end(), "off") != seen.end();
    if (on != off) {
        *why = on ? "'on' needs 'off' with it" : "'off' needs 'on' with it";
        return false;
    }
    // One of the two may be 0: "on 5 off 0" stays on and "on 0 off 5" stays off. With both 0 there
    // would be no cycle, and factor() would take the signal as unswitched.
    if (on && c->onS + c->offS == 0) {
        *why = "'on' and 'off' cannot both be 0";
        return false;
    }
    return true;
}

// The numbers of a statement by its keyword.
bool statement(const std::string& word, const Group& head, std::vector<double>* v, std::string* why) {
    if (word == "floor") return count(head, 1, 2, v, why);
    if (word == "jitter") return count(head, 1, 1, v, why);
    if (word == "carrier") return count(head, 2, 2, v, why);
    if (word == "pathloss") {
        if (!count(head, 1, 1, v, why)) return false;
        if ((*v)[0] >= 1 && (*v)[0] <= PATHLOSS_MAX) return true;
        *why = "'pathloss' needs an exponent from 1 to 10";
        return false;
    }
    if (word != "hump" && word != "plateau") {
        *why = "unknown keyword '" + word + "'";
        return false;
    }
    if (!count(head, 3, 3, v, why)) return false;
    // Equal ends pass: the plateau then covers that one frequency.
    if (word == "plateau" && (*v)[0] > (*v)[1]) {
        *why = "plateau ends below its start";
        return false;
    }
    return true;
}

// `emitter KIND NUMBERS EIRP_DBM at LAT LON`: the signal's own numbers go to
// `shape` ("emitter carrier" and its numbers), its power and place to `e`.
bool emitter(const std::vector<Group>& gs, Group* shape, Emitter* e, std::string* why) {
    // "emitter carrier 1090 54 at 48 11" leaves the shape "emitter carrier" [1090, 0] and an EIRP
    // of 54 dBm at 48, 11. The shape then goes through statement() like a plain carrier.
    const Group& head = gs[0];
    if (head.args.empty() || std::find(std::begin(kSignals), std::end(kSignals), head.args[0]) == std::end(kSignals)) {
        *why = "'emitter' needs carrier, hump or plateau";
        return false;
    }
    shape->word = "emitter " + head.args[0];
    shape->args.assign(head.args.begin() + 1, head.args.end());
    // The count includes the EIRP, which stands where a plain signal has its millivolts. Checking
    // it first also ensures that back() below has an element.
    const size_t numbers = head.args[0] == "carrier" ? 2 : 3;
    if (shape->args.size() != numbers) {
        *why = needs(shape->word, numbers, numbers);
        return false;
    }
    // The level where the EIRP stood comes from the node's place.
    const std::string eirp = shape->args.back();
    // The 0 keeps the count right for statement() and hides a negative EIRP from number(), which
    // refuses values below 0. place() later writes the real level.
    shape->args.back() = std::string("0");
    if (!signed_number(eirp, -EIRP_MAX_DBM, EIRP_MAX_DBM, &e->eirpDbm)) {
        *why = "'" + shape->word + "' needs an EIRP from -100 to 100 dBm, not '" + eirp + "'";
        return false;
    }
    const auto at = std::find_if(gs.begin(), gs.end(), [](const Group& g) { return g.word == "at"; });
    if (at == gs.end() || at->args.size() != 2) {
        *why = "'emitter' needs 'at LAT LON'";
        return false;
    }
    if (!signed_number(at->args[0], -90, 90, &e->latitude) || !signed_number(at->args[1], -180, 180, &e->longitude)) {
        *why = "'at' needs a latitude from -90 to 90 and a longitude from -180 to 180";
        return false;
    }
    return true;
}

// The frequency a feature is sent on, for its path loss.
double centre_mhz(const Feature& f) { return f.kind == PLATEAU ? (f.a + f.b) / 2 : f.a; }

// Checks run before anything is stored, except the emitter's frequency, which is tested once its
// feature is in. A failure there leaves `sc` half changed, so the caller must drop it, as
// parse_scene() does.
bool parse_line(const std::string& line, int number, Scene* sc, std::string* why) {
    const std::vector<Group> gs = groups(line);
    if (gs.empty()) return true;
    Group head = gs[0];
    Emitter e{};
    const bool sent = head.word == "emitter";
    if (sent && !emitter(gs, &head, &e, why)) return false;
    const std::string word = sent ? gs[0].args[0] : head.word;
    std::vector<double> v;
    if (!statement(word, head, &v, why)) return false;
    Course c;
    // The line number sets the statement's random draws apart from those of other lines, so two
    // bursting signals do not switch together. Moving a statement to another line changes its
    // pattern.
    c.salt = (uint64_t)number;
    if (!course(gs, head.word, &c, why)) return false;
    // "at" alone makes no course: an emitter without schedule words keeps index -1 and a constant
    // level.
    const bool timed = std::any_of(gs.begin() + 1, gs.end(), [](const Group& g) { return g.word != "at"; });
    const int index = timed ? (int)sc->courses.size() : -1;
    if (timed) sc->courses.push_back(std::move(c));
    if (word == "floor") {
        sc->floorMv = v[0];
        sc->grassMv = v.size() > 1 ? v[1] : 0;
        sc->floorCourse = index;
    } else if (word == "jitter") {
        sc->jitterMv = v[0];
    } else if (word == "pathloss") {
        sc->pathloss = v[0];
    } else if (word == "carrier") {
        sc->features.push_back({CARRIER, v[0], 0, v[1], index});
    } else {
        sc->features.push_back({word == "hump" ? HUMP : PLATEAU, v[0], v[1], v[2], index});
    }
    if (!sent) return true;
    // The path loss takes the logarithm of this frequency, which has no finite value at 0.
    if (centre_mhz(sc->features.back()) <= 0) {
        *why = "an emitter needs a frequency above 0";
        return false;
    }
    e.feature = sc->features.size() - 1;
    sc->emitters.push_back(e);
    return true;
}

// A uniform draw in [0, 1) for one slot of time of one statement.
double uniform(uint32_t seed, uint64_t salt, uint64_t slot) {
    // The state is local and built from the arguments alone, so a slot gives the same draw however
    // often and in whatever order times are asked for.
    uint64_t x = (uint64_t)seed << 32 ^ salt * 0xD6E8FEB86659FD93ull ^ slot * 0xA0761D6478BD642Full;
    // The shift leaves 53 bits and the divisor is 2^53, so the result is exact and stays below 1.
    // A duty of 1 thus never switches off, and the hop index stays in range.
    return (double)(splitmix(&x) >> 11) / 9007199254740992.0;
}

// Linear between the day's points, around midnight.
double daily_factor(const std::vector<DailyPoint>& p, double seconds) {
    const double h = std::fmod(seconds / 3600.0, DAY_HOURS);
    // Finds the first point later than `h`; at equal hours the last one therefore counts as the
    // point before.
    const size_t i = std::upper_bound(p.begin(), p.end(), h, [](double x, const DailyPoint& d) { return x < d.hour; }) -
                     p.begin();
    const DailyPoint& before = i > 0 ? p[i - 1] : p.back();
    const DailyPoint& after = i < p.size() ? p[i] : p.front();
    // Before the first point the last one is used a day earlier, and after the last point the
    // first one a day later. With 6=1 and 22=0.2, 2:00 lies between -2 and 6, halfway, and gives
    // 0.6.
    const double from = before.hour - (i > 0 ? 0 : DAY_HOURS), to = after.hour + (i < p.size() ? 0 : DAY_HOURS);
    // `from` <= h < `to` holds in each case, so the divisor is above 0, even with a single point.
    return before.factor + (after.factor - before.factor) * (h - from) / (to - from);
}

// How much of its level a signal has at a moment: 0 while switched off.
double factor(const Course& c, uint32_t nodeSeed, double seconds) {
    // The world's signals use the shared seed, so nodes with different seeds see the same bursts
    // and hops at the same time.
    const uint32_t seed = c.world ? WORLD_SEED : nodeSeed;
    // The cycle starts with its on part at time 0. With "on 2 off 3", second 6 is 1 into the cycle
    // and on, second 7 is 2 into it and off.
    if (c.onS + c.offS > 0 && std::fmod(seconds, c.onS + c.offS) >= c.onS) return 0;
    // Bursts draw with the even salt 2n and hops with the odd 2n+1, so one signal's two schedules
    // do not share their draws.
    if (c.burstSlotS > 0 && uniform(seed, 2 * c.salt, (uint64_t)(seconds / c.burstSlotS)) >= c.burstDuty) return 0;
    return c.daily.empty() ? 1 : daily_factor(c.daily, seconds);
}

// How far a signal has moved from where its statement puts it.
double shift(const Feature& f, const Course& c, uint32_t nodeSeed, double seconds) {
    const uint32_t seed = c.world ? WORLD_SEED : nodeSeed;
    double mhz = 0;
    if (c.hopDwellS > 0) {
        // The statement's own frequency is one of the choices, as k = 0. With two hops n is 3, and
        // a draw of 0.5 gives k = 1, the first listed hop. The same choice may come up in
        // successive dwells.
        const size_t n = c.hops.size() + 1;
        const size_t k = (size_t)(uniform(seed, 2 * c.salt + 1, (uint64_t)(seconds / c.hopDwellS)) * n);
        // Measured from the centre, so a plateau lands with its middle on the hop frequency. The
        // drift below is added on top and swings to both sides.
        if (k > 0) mhz = c.hops[k - 1] - centre_mhz(f);
    }
    if (c.driftPeriodS > 0) mhz += c.driftMhz * std::sin(2 * std::numbers::pi * seconds / c.driftPeriodS);
    return mhz;
}

double signal_mv(const Feature& f, double mv, double mhz) {
    switch (f.kind) {
    case CARRIER:
        // A triangle: a carrier of 180 mV at 434 MHz reads 135 mV at 434.25 and nothing from 1 MHz
        // away.
        return mv * std::max(0.0, 1.0 - std::fabs(mhz - f.a) / CARRIER_HALF_WIDTH_MHZ);
    case HUMP:
        // `b` is the full width, and the level is half the peak a quarter of it from the centre:
        // "hump 942.5 35 60" gives 30 mV at 951.25 MHz. A width of 0 fails the test and so is not
        // divided by.
        if (std::fabs(mhz - f.a) < f.b / 2) return mv * 0.5 * (1 + std::cos(2 * std::numbers::pi * (mhz - f.a) / f.b));
        return 0;
    case PLATEAU:
        return mhz >= f.a && mhz <= f.b ? mv : 0;
    }
    return 0;
}

}  // namespace

// Builds a scene of its own and moves it out at the end, so on an error `out` is untouched.
// Emitters still have a level of 0 until place() is called.
bool parse_scene(const std::string& text, Scene* out, std::string* error) {
    Scene sc;
    std::istringstream in(text);
    std::string line, why;
    for (int n = 1; std::getline(in, line); n++) {
        if (!parse_line(line, n, &sc, &why)) {
            if (error) *error = "line " + std::to_string(n) + ": " + why;
            return false;
        }
    }
    // Done after the last line, so "pathloss" may stand below the emitters it applies to. Each
    // emitter carries its own copy, which lets a joined world keep its exponent.
    for (Emitter& e : sc.emitters) e.pathloss = sc.pathloss;
    *out = std::move(sc);
    return true;
}

void join(Scene* scene, const Scene& world, bool floor) {
    // Features refer to courses, and emitters to features, by index, so the sizes must be read
    // before anything is appended. Onto 2 courses and 3 features, the world's course 0 becomes 2
    // and its feature 0 becomes 3; a course of -1 stays as it is.
    const int courses = (int)scene->courses.size();
    const size_t features = scene->features.size();
    for (Course c : world.courses) {
        c.world = true;
        scene->courses.push_back(std::move(c));
    }
    for (Feature f : world.features) {
        if (f.course >= 0) f.course += courses;
        scene->features.push_back(f);
    }
    for (Emitter e : world.emitters) {
        e.feature += features;
        scene->emitters.push_back(e);
    }
    // Without `floor` the scene keeps its own floor, grass and jitter, and gains just the world's
    // signals.
    if (!floor) return;
    scene->floorMv = world.floorMv;
    scene->grassMv = world.grassMv;
    scene->floorCourse = world.floorCourse >= 0 ? world.floorCourse + courses : -1;
    scene->jitterMv = world.jitterMv;
}

double distance_m(double lat1, double lon1, double lat2, double lon2) {
    constexpr double RAD = std::numbers::pi / 180;
    const double dLat = (lat2 - lat1) * RAD, dLon = (lon2 - lon1) * RAD;
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * RAD) * std::cos(lat2 * RAD) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can bring the root slightly above 1 for points on opposite sides of the globe,
    // where asin would give NaN.
    return 2 * EARTH_RADIUS_M * std::asin(std::min(1.0, std::sqrt(h)));
}

double path_loss_db(double hz, double metres, double n) {
    // At 100 MHz, 1000 m and n = 2 this is 160 - 147.55 + 60 = 72.45 dB. Distances below 1 m count
    // as 1 m, so an emitter at the node's own place has a finite loss.
    return 20 * std::log10(hz) + LOSS_AT_1HZ_1M_DB + 10 * n * std::log10(std::max(1.0, metres));
}

// Inverts the formula at DBM_AT_1MV: -86.7 dBm is 40 dB above 1 mV, thus 100 mV.
double dbm_mv(double dbm) { return std::pow(10.0, (dbm - DBM_AT_1MV) / 20); }

// Works each level out from the EIRP, not from the level before, so it can be repeated whenever
// the node moves. Features without an emitter keep the level from their statement.
void place(Scene* scene, double latitude, double longitude) {
    for (const Emitter& e : scene->emitters) {
        Feature& f = scene->features[e.feature];
        const double metres = distance_m(e.latitude, e.longitude, latitude, longitude);
        f.mv = dbm_mv(e.eirpDbm - path_loss_db(centre_mhz(f) * 1e6, metres, e.pathloss));
    }
}

double level_at(const Scene& sc, uint32_t seed, double mhz, double seconds) {
    // The grass depends on the seed and the frequency in whole kHz, not on time, so a repeated
    // sweep finds the same floor. The clamp below is needed because the noise can exceed the
    // floor's mean.
    uint64_t x = (uint64_t)seed << 32 ^ (uint64_t)llround(mhz * 1000.0);
    double floorMv = std::max(0.0, sc.floorMv + sc.grassMv * normal(&x));
    if (sc.floorCourse >= 0) floorMv *= factor(sc.courses[sc.floorCourse], seed, seconds);
    // Signals add as power, by the squares of their voltages: 30 mV and 40 mV together read 50 mV.
    double power = floorMv * floorMv;
    for (const Feature& f : sc.features) {
        double mv = f.mv, at = mhz;
        if (f.course >= 0) {
            const Course& c = sc.courses[f.course];
            mv *= factor(c, seed, seconds);
            // A signal switched off adds nothing, so its shift need not be worked out.
            if (mv == 0) continue;
            // Moves the frequency asked for the other way instead of copying the feature: for a
            // carrier at 100 MHz shifted by +2, a look at 102 is evaluated at 100, its peak.
            at -= shift(f, c, seed, seconds);
        }
        const double level = signal_mv(f, mv, at);
        power += level * level;
    }
    return std::sqrt(power);
}

}  // namespace host::rf
