/*
 * Opens the VST 3 bundle on first use and hands every caller the same shared module.
 */
#include "support/vst3_fixture.h"

#include "formats/formats.h"
#include "host/plugin_library.h"

#include <stdexcept>
#include <string>

namespace brinkwall::test {

const std::shared_ptr<const host::Vst3Module>& vst3Module()
{
    // A failed open throws and leaves the static unset, so a later call tries again.
    static const std::shared_ptr<const host::Vst3Module> module = [] {
        std::string error;
        auto loaded = host::Vst3Module::open(
            host::executableDirectory() + formats::row(formats::Format::vst3).location, error);
        if (!loaded) {
            throw std::runtime_error(error);
        }
        return loaded;
    }();
    return module;
}

} // namespace brinkwall::test
