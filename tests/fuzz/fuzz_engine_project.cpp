// Fuzz target for the project reader: any bytes are read as a ".pktp" project.
// A load either throws (and leaves the handler as it was) or installs presets
// whose translators can all be described and written back as text.
#include <cstddef>
#include <cstdint>

#include "app/PkException.h"
#include "engine/EngineContext.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransAction.h"

using namespace Pk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const Kelo::KString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    EngineContext context;
    TPresetHandler handler(&context, nullptr);
    TMessageCollector messages;
    // A project to keep when the input is refused.
    handler.loadText("[Project]\nVersion=2\n[Preset.0]\nName=Kept\nIncoming0=None\n", "kept.pktp", &messages, false,
                     false);
    try {
        handler.loadText(text, "fuzz.pktp", &messages, size > 0 && (data[0] & 1), false);
    } catch (const Exception&) {
        if (handler.getPresetCount() != 1 || !handler.getPreset(0)->name.equals("Kept"))
            __builtin_trap();  // a refused file changed the project
        return 0;
    }
    for (int p = 0; p < handler.getPresetCount(); ++p) {
        TTransList* preset = handler.getPreset(p);
        for (int t = 0; t < preset->getTranslatorCount(); ++t) {
            TTransMsg* translator = preset->getTranslator(t);
            for (TTransAction* action : {translator->getIncoming(), translator->getOutgoing()}) {
                if (!action)
                    continue;
                (void)action->describe();
                const Kelo::KString written = action->toText();
                TTransAction* again = createAction(written.c_str(), action->isIncoming());
                if (again) {
                    again->load(written, nullptr);
                    delete again;
                }
            }
        }
    }
    return 0;
}
