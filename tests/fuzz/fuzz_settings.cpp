// The settings reader takes any bytes: it must never fail, and no value may exceed its columns.
#include "settings/settings_file.h"
#include "tests/fuzz/fuzz_target.h"

PLUKORA_FUZZ_TARGET(settings)
{
    using namespace plukora;
    // There is no minimum size, so empty input is read as well.
    const Settings settings = applySettingsText(QByteArrayView(data, static_cast<qsizetype>(size)));

    // Blanks and control characters, codes up to 32, may not stand at either end but may stand
    // inside: "a b" passes, "a " fails. The empty test comes first because front() needs a
    // character.
    auto trimmed = [](const QString& value) {
        return value.isEmpty() || (value.front().unicode() > 32 && value.back().unicode() > 32);
    };
    for (int n = 0; n < 6; ++n) {
        FUZZ_CHECK(settings.ssip[n].size() <= 15 && trimmed(settings.ssip[n]));
        FUZZ_CHECK(settings.ssport[n].size() <= 10 && trimmed(settings.ssport[n]));
        FUZZ_CHECK(settings.ssk[n].size() <= 10 && trimmed(settings.ssk[n]));
    }
    FUZZ_CHECK(settings.ssfiledir.size() <= 30 && trimmed(settings.ssfiledir));
    for (const QString* value :
         {&settings.sscom, &settings.ssbaud, &settings.sstimer, &settings.ssresident, &settings.sscaredude})
        FUZZ_CHECK(value->size() <= 10 && trimmed(*value));
    return 0;
}
