// Fuzz target: a file's bytes read as INI text (values trimmed, as the configuration
// files, and kept, as the text table), every value read in every form a configuration
// import reads it in. Besides no fault: the written form of what was read reads back to
// itself, and a fixed-length field always ends in a NUL within its bounds.
#include "cfg_text.h"
#include "ini_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

void read_every_value(IniDocument& doc)
{
    for (const IniDocument::Section& s : doc.Sections()) {
        for (const IniDocument::Key& k : s.keys) {
            const std::string* v = doc.Value(s.name, k.name);
            check(v != nullptr);
            int number = 0;
            ParseIniInteger(*v, number);
            cfg_hex_value(*v, 0);
            cfg_hex_value(*v, 0xFFFFFFFFu);
            cfg_ip_value(*v, 0);
            char field[17];
            cfg_fixed_string(*v, 16, field);
            check(field[16] == '\0');
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool trim : {true, false}) {
        IniDocument doc(trim);
        doc.SetText(text);
        read_every_value(doc);
        const std::string written = doc.Text();
        IniDocument again(trim);
        again.SetText(written);
        check(again.Text() == written);
    }
    return 0;
}
