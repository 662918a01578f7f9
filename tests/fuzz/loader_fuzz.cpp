// Fuzz entry for the firmware file loader: any bytes, as the text-mode input,
// the line split and the record filter see them, and as a file on disk that
// LoadFirmwareFile reads into the line table.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/flashlyn_dlg.h"
#include "cmdset/firmware_file.h"
#include "cmdset/firmware_review.h"
#include "cmdset/flash_image.h"
#include "framework/services.h"
#include "platform/posix/posix_files.h"
#include "tests/fakes/fake_app.h"
#include "tests/fakes/fake_comm.h"
#include "tests/fakes/fake_window.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const char kFileName[] = "FUZZ.C1F";

// One main window on fakes, reading from a folder of its own.
struct Harness {
    Harness() {
        window.Attach(&dlg);
        std::random_device random;
        do {
            folder = std::filesystem::temp_directory_path() /
                     ("flashlyn-fuzz-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(folder));
        dlg.m_strDirectory = folder.string();
    }
    ~Harness() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    fake::VirtualClock clock;
    fake::FakeApp app;
    fake::FakeComm comm{&clock};
    posix::PosixFileApi files;
    // The services go in before the window is made: its constructor loads the icon.
    fw::ScopedServices services{&app, &comm, &files};
    fake::FakeWindow window{&clock};
    CFlashlynDlg dlg;
    std::filesystem::path folder;
    // What the line table must hold after every load so far.
    std::vector<CString> table = std::vector<CString>(MAX_FIRMWARE_LINES);
};

Harness& TheHarness() {
    static Harness harness;
    return harness;
}

// The text-mode rule byte by byte, as it reads: the loader's own form
// works a stretch at a time and must give the same text.
CString TextModeInputByteByByte(const std::uint8_t* raw, std::size_t size) {
    CString text;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = raw[i];
        if (c == 0x1A || c == 0xFF) break;
        if (c == '\r' && i + 1 < size && raw[i + 1] == '\n') continue;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// The pure steps: what they return must hold together.
std::vector<CString> KeptLines(const std::uint8_t* data, std::size_t size) {
    const CString text = TextModeInput(data, size);
    FUZZ_CHECK(text == TextModeInputByteByByte(data, size));
    FUZZ_CHECK(text.size() <= size);
    FUZZ_CHECK(text.find('\x1A') == CString::npos);
    FUZZ_CHECK(text.find('\xFF') == CString::npos);

    const std::vector<CString> lines = SplitLines(text);
    std::size_t covered = 0;
    for (const CString& line : lines) {
        FUZZ_CHECK(!line.empty() && line.back() == '\n');
        FUZZ_CHECK(line.find('\n') == line.size() - 1);
        covered += line.size();
    }
    const std::size_t lastFeed = text.rfind('\n');
    FUZZ_CHECK(covered == (lastFeed == CString::npos ? 0 : lastFeed + 1));

    std::vector<CString> kept;
    for (const CString& line : lines) {
        if (!IsKeptRecord(line)) continue;
        FUZZ_CHECK(line.size() >= 10 && line[7] == '0' && (line[8] == '0' || line[8] == '1'));
        kept.push_back(line);
    }
    return kept;
}

// The review before a download sees exactly the loader's lines, and the
// image of any lines can be built.
void CheckReview(const std::uint8_t* data, std::size_t size, const std::vector<CString>& kept) {
    const FirmwareReview review = ReviewFirmwareFile(data, size);
    FUZZ_CHECK(review.kept.size() == kept.size());
    int previous = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        FUZZ_CHECK(review.kept[i].text == kept[i]);
        FUZZ_CHECK(review.kept[i].fileLine > previous);
        previous = review.kept[i].fileLine;
        FUZZ_CHECK(AddressField(kept[i]).size() == 4);
    }
    // By line, those of the whole file (line 0) last.
    int last = 1;
    bool wholeFile = false;
    for (const FileFinding& f : review.findings) {
        FUZZ_CHECK(!f.reason.empty() && f.line >= 0);
        if (f.line == 0) {
            wholeFile = true;
            continue;
        }
        FUZZ_CHECK(!wholeFile && f.line >= last);
        last = f.line;
    }
    const FlashImageFigures image = FlashImageOf(kept);
    FUZZ_CHECK(image.bytes == 0 || image.low <= image.high);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = TheHarness();
    const std::vector<CString> kept = KeptLines(data, size);
    CheckReview(data, size, kept);

    {
        std::ofstream out(h.folder / kFileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const int countBefore = h.dlg.m_nLineCount;
    h.window.messages.clear();
    h.window.log.Clear();  // one load's events at a time: the log would grow with every run

    const bool loaded = h.dlg.LoadFirmwareFile(kFileName);

    const bool sizeRefused = size == 0 || size >= static_cast<std::size_t>(FILE_SIZE_LIMIT);
    const bool tooMany = !sizeRefused && kept.size() > static_cast<std::size_t>(MAX_FIRMWARE_LINES);
    // A set whose kept lines hold no data record would erase and write nothing.
    const bool noData = std::none_of(kept.begin(), kept.end(), IsKeptDataRecord);
    FUZZ_CHECK(loaded == (!sizeRefused && !tooMany && !noData));
    FUZZ_CHECK(h.window.messages.size() == (loaded ? 0u : 1u));
    if (loaded) {
        FUZZ_CHECK(static_cast<std::size_t>(h.dlg.m_nLineCount) == kept.size());
        std::copy(kept.begin(), kept.end(), h.table.begin());
    } else {
        FUZZ_CHECK(h.dlg.m_nLineCount == countBefore);
    }
    // The table holds the new lines, and above them what earlier loads left;
    // a failed load leaves it as it was.
    FUZZ_CHECK(std::equal(h.table.begin(), h.table.end(), h.dlg.m_strLines));
    for (int i = 0; i < h.dlg.m_nLineCount; ++i) FUZZ_CHECK(h.dlg.m_strLines[i].back() == '\n');
    return 0;
}
