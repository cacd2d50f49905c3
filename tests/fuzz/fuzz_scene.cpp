// The RF scene parser over arbitrary text: a scene or an error naming its
// line, an untouched scene on failure, and every index of a parsed scene
// inside its lists.
#include <cstdint>
#include <string>

#include "fuzz_support_tool.h"
#include "platform/rf/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    host::rf::Scene scene;
    scene.jitterMv = -1;  // a mark that a failure leaves in place
    std::string error;
    if (!host::rf::parse_scene(text, &scene, &error)) {
        fuzz_tool::check(!error.empty(), "a failure says why");
        fuzz_tool::check(scene.jitterMv == -1 && scene.features.empty(), "a failure leaves the scene");
        return 0;
    }
    for (const auto& f : scene.features)
        fuzz_tool::check(f.course < int(scene.courses.size()), "a feature's course exists");
    for (const auto& e : scene.emitters)
        fuzz_tool::check(e.feature < scene.features.size(), "an emitter's feature exists");
    fuzz_tool::check(scene.floorCourse < int(scene.courses.size()), "the floor's course exists");
    return 0;
}
