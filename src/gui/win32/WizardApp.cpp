// RunWizardApp for the native Windows window.
#include <windows.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/WizardView.h"
#include "gui/win32/WizardWindow.h"
#include "platform/win32/Text.h"
#include "wizard/FormORVSetup.h"

namespace orv {
namespace {

// Writes 32-bit BGRA rows, top row first, as an RGB PNG file.
bool WritePng(const std::filesystem::path& file, int width, int height, const std::vector<unsigned char>& bgra) {
    std::string raw;
    // Each row is one filter byte and three bytes a pixel, so a 2 x 2 picture reserves 2 * (2 * 3
    // + 1) = 14 bytes. The casts come before the products so that these are not computed in int.
    raw.reserve(std::size_t(height) * (std::size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            const unsigned char* px = &bgra[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            // Bytes 2, 1, 0 of a BGRA pixel are red, green, blue; the fourth byte is dropped.
            raw += char(px[2]);
            raw += char(px[1]);
            raw += char(px[0]);
        }
    }
    // The largest size the packed data can have. compress() replaces it with the size really used,
    // to which the string is then cut.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 uLong(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::string out = "\x89PNG\r\n\x1a\n";
    // A chunk's length counts the data alone, while its CRC covers the type and the data.
    const auto chunk = [&out](const char* type, const std::string& data) {
        // PNG numbers are big-endian: 800, which is 0x320, goes out as 00 00 03 20.
        const auto be32 = [&out](unsigned long v) {
            for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xff);
        };
        be32(data.size());
        const std::string body = std::string(type, 4) + data;
        out += body;
        be32(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    };
    std::string header;
    for (const unsigned long v : {static_cast<unsigned long>(width), static_cast<unsigned long>(height)})
        for (int shift = 24; shift >= 0; shift -= 8) header += char((v >> shift) & 0xff);
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // two.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    std::ofstream stream(file, std::ios::binary);
    stream.write(out.data(), std::streamsize(out.size()));
    return bool(stream);
}

// Saves the window as it is on screen, its frame and caption included.
bool SaveWindow(HWND window, const std::filesystem::path& file) {
    // Stays all zero if the call fails, so the size check returns before any GDI object exists.
    RECT r{};
    ::GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    // The bitmap owns the memory behind bits. Rows of 32-bit pixels need no padding, so they lie
    // one after another as WritePng expects.
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (bitmap) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        ::GdiFlush();
        // GDI may batch its drawing, hence the flush before the bits are read. They are copied
        // while the bitmap still exists, since deleting it frees them.
        const auto* begin = static_cast<const unsigned char*>(bits);
        saved = WritePng(file, width, height,
                         std::vector<unsigned char>(begin, begin + std::size_t(width) * std::size_t(height) * 4));
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return saved;
}

// Walks the pages as a user would and saves each one as pageN.png in dir:
// welcome, choice, install, update, uninstall (never shown in a real run),
// confirmation, progress after the install task has run, final page. Each
// step runs from a timer, so the window has been drawn in between.
struct Screenshots {
    WizardWindow* window;
    TfrmORVSetup* form;
    std::filesystem::path dir;
    std::vector<std::function<void()>> steps;
    std::size_t next = 0;
};
// A timer callback gets no pointer of the caller's, so ScreenshotStep finds its state here; it is
// set before the first timer starts.
Screenshots* g_screenshots = nullptr;

// Each timer fires once and the following one is set only after the step has returned, so a step
// that pumps messages itself is not entered a second time.
void CALLBACK ScreenshotStep(HWND, UINT, UINT_PTR timer, DWORD) {
    Screenshots& s = *g_screenshots;
    ::KillTimer(nullptr, timer);
    if (s.next >= s.steps.size()) return;
    // The index moves on before the step runs, so after an exception, which Dispatch shows in a
    // message box, the walk goes on with the next step.
    s.window->Dispatch(s.steps[s.next++]);
    ::SetTimer(nullptr, 0, 300, ScreenshotStep);
}

void TakeScreenshots(WizardWindow& window, TfrmORVSetup& form, const std::string& dir) {
    // Static because the steps run from the message loop, long after this function has returned.
    // The window and the form are only pointed to and must outlive that loop.
    static Screenshots s;
    s.window = &window;
    s.form = &form;
    s.dir = std::filesystem::path(platform::win32::Wide(dir));
    // A folder that cannot be made is not reported here; each picture's failed write is.
    std::error_code ignored;
    std::filesystem::create_directories(s.dir, ignored);
    // Brings the controls up to date with the form and paints them at once, so a step may change
    // something and take its picture straight away.
    const auto shot = [](int n) {
        s.window->SyncAll();
        ::RedrawWindow(s.window->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        const std::filesystem::path file = s.dir / ("page" + std::to_string(n) + ".png");
        if (!SaveWindow(s.window->Handle(), file))
            std::fprintf(stderr, "orvsetup: cannot write %s\n", platform::win32::Utf8(file.wstring()).c_str());
    };
    // SendMessage returns when the click has been handled, so the lines after it see its effect.
    const auto click = [](const char* name) { ::SendMessageW(s.window->WindowOf(name), BM_CLICK, 0, 0); };
    s.steps = {
        [=] {
            // A step pictures the page the step before it opened, then opens the next one, which
            // has 300 ms to be drawn.
            shot(1);
            click("NextButton");
        },
        [=] {
            click("RadioInstall");
            shot(2);
            click("NextButton");
        },
        [=] {
            shot(3);
            // The update page as it looks with the update from a file chosen.
            s.form->ShowPage(kPageUpdate);
            s.form->rbUpdateFromFile->checked = true;
            s.form->UpdateFromClick();
        },
        [=] {
            shot(4);
            s.form->rbUpdateFromFile->checked = false;
            s.form->ShowPage(kPageUninstall);
        },
        [=] {
            shot(5);
            // The two pages before were opened directly, not by clicks; from here the walk follows
            // the buttons again, as an installation.
            s.form->state.mode = SetupMode::Install;
            s.form->ShowPage(kPageInstall);
            click("NextButton");
        },
        [=] {
            shot(6);
            click("NextButton");
        },
        [=] {
            shot(7);
            click("NextButton");
        },
        [=] {
            shot(8);
            s.form->Close();
        },
    };
    g_screenshots = &s;
    ::SetTimer(nullptr, 0, 500, ScreenshotStep);
}

}  // namespace

ExitCode RunWizardApp(int& argc, char** argv, TaskServices services, const RunChoice& run) {
    (void)argc;
    (void)argv;
    WizardWindow window;
    // Declared after the window it refers to, so it is destroyed first.
    TfrmORVSetup form(window, services, run);
    window.Attach(form);
    window.Start();
    const std::string screenshots = platform::win32::Env(L"ORVSETUP_SCREENSHOTS");
    // Only prepares the steps and the first timer; they run inside Run().
    if (!screenshots.empty()) TakeScreenshots(window, form, screenshots);
    window.Run();
    return form.Outcome();
}

}  // namespace orv
