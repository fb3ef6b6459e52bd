// The wizard's settings file. What is read and written back must read the
// same again, so that saving the settings never changes what they say.
#include "FuzzInput.h"
#include "util/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    IniFile ini;
    if (!ini.Load(fuzz::InputFile("Orvana.ini", data, size))) return 0;
    (void)ini.ReadInteger("Setup", "Mode", 0);
    (void)ini.ReadBool("Setup", "Desktop", false);
    (void)ini.ReadSection("Setup");
    ini.WriteString("Setup", "AppDir", "C:\\Orvana\r\nx");
    ini.WriteInteger("Новий", "Key", -5);
    ini.DeleteKey("Setup", "Mode");
    const std::string saved = fuzz::FreshPath("Saved.ini");
    if (!ini.Save(saved)) return 0;
    IniFile back;
    fuzz::Require(back.Load(saved).has_value(), "a saved settings file does not load");
    fuzz::Require(back.Text() == ini.Text(), "a saved settings file reads differently");
    fuzz::Require(back.ReadInteger("Новий", "Key", 0) == -5, "a written value is lost");
    return 0;
}
