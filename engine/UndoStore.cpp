#include "UndoStore.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "FileIo.h"
#include "PatchFormat.h"
#include "PatchParts.h"
#include "Paths.h"
#include "RunError.h"
#include "TargetFile.h"
#include "platform/Errors.h"
#include "platform/Random.h"

namespace tandel {

namespace {

constexpr const char* kPatchSuffix = ".TDP";
constexpr const char* kAccountSuffix = ".info";

// A value of an account's line: '%', CR and LF written as %25, %0D and %0A, so that a path of any
// bytes stays on its line.
std::string Escaped(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '%' || c == '\r' || c == '\n') {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            const auto u = static_cast<unsigned char>(c);
            out += '%';
            out += kDigits[u >> 4];
            out += kDigits[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescaped(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Makes folder and the folders it is in that are not there; 0 or the system's error number.
int MakeFolders(const std::string& folder) {
    if (folder.empty()) return platform::kErrorNotFound;
    const int made = MakeFolder(folder);
    if (made == 0) return 0;
    if (made == platform::kErrorExists) {
        FileInfo info;
        int error;
        return InfoAt(folder, info, error) && info.kind == FileInfo::Kind::Folder ? 0 : made;
    }
    // The folder it is in may be missing (an error that systems name differently): made first.
    const std::size_t cut = folder.find_last_of(kPathSeparators);
    if (cut == std::string::npos || cut == 0 || (cut == 2 && folder[1] == ':')) return made;
    if (const int parent = MakeFolders(folder.substr(0, cut)); parent != 0) return parent;
    const int again = MakeFolder(folder);
    return again == platform::kErrorExists ? 0 : again;
}

// Runs f; an IoError it throws concerns the undo data in folder, whatever it said before (a
// nameless file's errors say they concern a temporary of the run).
template <class F>
decltype(auto) AsUndoData(const std::string& folder, F&& f) {
    try {
        return f();
    } catch (const IoError& e) {
        IoError failure(e.code(), e.error());
        failure.Concern(FileRole::Undo, folder);
        throw failure;
    }
}

// A new entry's id: the time in microseconds, so that ids sort as the entries were made, and
// letters no other run picks.
std::string NewId() {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%016lld", static_cast<long long>(now));
    return std::string(digits) + "-" + platform::RandomLetters(6);
}

// Writes the undo patch: for every record of the source, its offset, the bytes the application
// leaves at its place and the bytes the target holds there now. Where no record reaches into
// another, the bytes left are the ones the record writes; otherwise the last record to write a
// byte decides it, so that each record of the undo patch finds its new bytes in the patched
// target. Its size goes to bytes.
void WriteUndoPatch(const PatchSource& source, const File& target, uint64_t targetSize,
                    const File& out, uint64_t& bytes) {
    const std::size_t length = source.shape().RecordLength();
    const auto forEachRecord = [&](const std::function<void(uint64_t, uint32_t)>& f) {
        source.ForEachRun(
            false,
            [&](std::size_t, const DiffRecord& first, const unsigned char* more, uint32_t count) {
                f(first.Offset, first.NewData);
                for (uint32_t k = 0; k < count; ++k)
                    f(first.Offset + 4 * (uint64_t{k} + 1), RecordList::RunValue(more, k));
            },
            [](uint64_t) {});
    };
    std::unordered_map<uint64_t, uint8_t> left;  // by place, where records overlap
    if (source.facts().overlap) {
        forEachRecord([&](uint64_t offset, uint32_t value) {
            for (std::size_t i = 0; i < length; ++i)
                left[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        });
    }
    TargetBytes held(target, targetSize);
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    constexpr uint64_t kWriteBack = uint64_t{16} << 20;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    char* const start = buffer.get();
    char* const last = start + kBuffer - kMaxLine;
    char* p = start;
    uint64_t writingBack = 0;
    bytes = 0;
    const auto flush = [&] {
        const std::size_t used = static_cast<std::size_t>(p - start);
        WriteAll(out, start, used);
        bytes += used;
        p = start;
        if (bytes - writingBack >= kWriteBack) {
            StartWriteBack(out, static_cast<int64_t>(writingBack),
                           static_cast<int64_t>(bytes - writingBack));
            writingBack = bytes;
        }
    };
    forEachRecord([&](uint64_t offset, uint32_t value) {
        uint8_t now[4] = {0, 0, 0, 0};
        held.Read(offset, length, now);
        if (!left.empty()) {
            value = 0;
            for (std::size_t i = 0; i < length; ++i) value |= uint32_t{left[offset + i]} << (8 * i);
        }
        if (p > last) flush();
        p += FormatRecordOfLength(p, offset, value, BlockValue(now), length);
    });
    flush();
}

}  // namespace

UndoCapture::UndoCapture(std::string folder, std::string id, std::string patchPath)
    : folder_(std::move(folder)), id_(std::move(id)), patchPath_(std::move(patchPath)) {}

UndoCapture::~UndoCapture() = default;

void UndoCapture::Begin(std::size_t parts, const RecordShape& shape, const PartedPatch* text) {
    length_ = shape.RecordLength();
    parts_.clear();
    if (const int error = MakeFolders(folder_); error != 0) {
        IoError failure(platform::IoCodeOf(error), error);
        failure.Concern(FileRole::Undo, folder_);
        throw failure;
    }
    for (std::size_t k = 0; k < parts; ++k) parts_.push_back(std::make_unique<Part>());
    // A reading that starts over writes the undo patch anew.
    if (patch_) AsUndoData(folder_, [&] { TruncateTo(patch_->file(), 0); });
    at_.assign(parts + 1, 0);
    placed_ = parts == 1 || (text && text->starts.size() == parts && Place(*text, shape.withOther));
}

bool UndoCapture::Place(const PartedPatch& text, bool withOther) {
    // A line of the patch has its characters, its CRs (which the reading leaves out) and its
    // LF; its undo line the same characters, the other field where the line has none (a TAB and
    // two digits a byte), and CR LF.
    const uint64_t added = (withOther ? 0 : 1 + 2 * uint64_t{length_}) + 2;
    const std::size_t counted = text.starts.size() - 1;  // the last part's length is not needed
    std::vector<LineEnds> ends(counted);
    std::vector<char> read(counted);  // each part's thread its own, all joined before they are read
    ReadInParts(counted, [&](std::size_t k, const std::atomic<bool>&) {
        read[k] = CountLineEnds(text.file, text.starts[k], text.starts[k + 1], ends[k]);
        return false;
    });
    for (std::size_t k = 0; k < counted; ++k) {
        if (!read[k]) return false;
        const auto bytes = static_cast<uint64_t>(text.starts[k + 1] - text.starts[k]);
        at_[k + 1] = at_[k] + bytes - ends[k].cr - ends[k].lf + ends[k].lf * added;
    }
    return true;
}

std::size_t UndoCapture::Format(char* out, uint64_t offset, uint32_t value, uint32_t now) const {
    return FormatRecordOfLength(out, offset, value, now, length_);
}

const File& UndoCapture::Patch() {
    const std::lock_guard<std::mutex> lock(making_);
    if (!patch_)
        patch_ = AsUndoData(folder_, [&] { return std::make_unique<ReplacementFile>(patchPath_); });
    return patch_->file();
}

void UndoCapture::Flush(std::size_t k) {
    Part& part = *parts_[k];
    const File& file = Patch();
    const auto at = static_cast<int64_t>(at_[k]);
    AsUndoData(folder_, [&] {
        PwriteAll(file, part.buffer.chars(), part.used, at + static_cast<int64_t>(part.written));
    });
    part.written += part.used;
    part.used = 0;
    if (part.written - part.writingBack >= kWriteBack) {
        StartWriteBack(file, at + static_cast<int64_t>(part.writingBack),
                       static_cast<int64_t>(part.written - part.writingBack));
        part.writingBack = part.written;
    }
}

std::unique_ptr<ReplacementFile> UndoCapture::Finish(std::size_t parts, uint64_t& bytes) {
    const std::size_t n = std::min(parts, parts_.size());
    if (!placed_ || n == 0) return nullptr;
    for (std::size_t k = 0; k < n; ++k)
        if (parts_[k]->used > 0) Flush(k);
    // Each part but the last must have come to the length its place was made for; the last may
    // end anywhere, also before the end of its text (a line that ends the reading).
    for (std::size_t k = 0; k + 1 < n; ++k)
        if (parts_[k]->written != at_[k + 1] - at_[k]) return nullptr;
    bytes = at_[n - 1] + parts_[n - 1]->written;
    // Parts past the one that ended the reading may have written beyond.
    const File& out = Patch();
    AsUndoData(folder_, [&] { TruncateTo(out, static_cast<int64_t>(bytes)); });
    return std::move(patch_);
}

void UndoCapture::Drop() {
    patch_.reset();
}

std::string UndoStore::DefaultFolder() {
    const std::string state = StateFolder();
    if (state.empty()) return "";
#ifdef _WIN32
    return state + "\\tandel\\undo";
#else
    return state + "/tandel/undo";
#endif
}

std::unique_ptr<UndoCapture> UndoStore::Capture() const {
    UndoEntry entry;
    entry.id = NewId();
    return std::make_unique<UndoCapture>(folder_, entry.id, PatchPath(entry));
}

std::string UndoStore::PatchPath(const UndoEntry& entry) const {
    return folder_ + "/" + entry.id + kPatchSuffix;
}

std::string UndoStore::AccountPath(const UndoEntry& entry) const {
    return folder_ + "/" + entry.id + kAccountSuffix;
}

UndoStore::~UndoStore() {
    Settle();
}

void UndoStore::Settle() const {
    if (pruning_.joinable()) pruning_.join();
}

std::vector<std::string> UndoStore::Ids(std::vector<std::filesystem::path>* temporaries) const {
    std::vector<std::string> ids;
    std::error_code ec;
    const std::filesystem::path folder(std::u8string(folder_.begin(), folder_.end()));
    for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
        const std::u8string name = item.path().filename().u8string();
        const std::string text(name.begin(), name.end());
        if (temporaries && !text.empty() && text[0] == '.' &&
            text.find(".part-") != std::string::npos)
            temporaries->push_back(item.path());
        const std::size_t suffix = std::string(kAccountSuffix).size();
        if (text.size() <= suffix || text.compare(text.size() - suffix, suffix, kAccountSuffix))
            continue;
        ids.push_back(text.substr(0, text.size() - suffix));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<UndoEntry> UndoStore::List() const {
    Settle();
    std::vector<UndoEntry> entries;
    for (const std::string& id : Ids()) {
        UndoEntry entry;
        entry.id = id;
        try {
            const File account = OpenForRead(AccountPath(entry));
            std::string content(static_cast<std::size_t>(SizeOf(account)), '\0');
            content.resize(ReadUpTo(account, content.data(), content.size()));
            std::size_t start = 0;
            while (start < content.size()) {
                const std::size_t end = std::min(content.find('\n', start), content.size());
                const std::string line = content.substr(start, end - start);
                start = end + 1;
                const std::size_t eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = line.substr(0, eq), value = Unescaped(line.substr(eq + 1));
                if (key == "time") entry.time = std::stoll(value);
                if (key == "target") entry.target = value;
                if (key == "patch") entry.patch = value;
                if (key == "direction") entry.recovered = value == "recover";
                if (key == "records") entry.records = std::stoull(value);
                if (key == "bytes") entry.bytes = std::stoull(value);
                if (key == "size-before") entry.sizeBefore = std::stoll(value);
                if (key == "size-after") entry.sizeAfter = std::stoll(value);
                if (key == "undone") entry.undone = value == "1";
            }
        } catch (const std::exception&) {
            continue;  // an account being written, or not one of ours
        }
        if (entry.target.empty()) continue;
        entries.push_back(entry);
    }
    return entries;
}

std::optional<UndoEntry> UndoStore::Latest(const std::string& targetPath) const {
    const std::string target = AbsolutePath(targetPath);
    const std::vector<UndoEntry> entries = List();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->target == target && !it->undone) return *it;
    return std::nullopt;
}

namespace {

// The account of an entry, as its .info file holds it.
std::string AccountText(const UndoEntry& entry) {
    return "time=" + std::to_string(entry.time) + "\n" + "target=" + Escaped(entry.target) + "\n" +
           "patch=" + Escaped(entry.patch) + "\n" +
           "direction=" + (entry.recovered ? "recover" : "apply") + "\n" +
           "records=" + std::to_string(entry.records) + "\n" +
           "bytes=" + std::to_string(entry.bytes) + "\n" +
           "size-before=" + std::to_string(entry.sizeBefore) + "\n" +
           "size-after=" + std::to_string(entry.sizeAfter) + "\n" +
           "undone=" + (entry.undone ? "1" : "0") + "\n";
}

}  // namespace

void UndoStore::WriteAccount(const UndoEntry& entry) {
    Settle();
    const std::string text = AccountText(entry);
    Concerning(
        FileRole::Undo,
        [&] {
            ReplacementFile account(AccountPath(entry));
            WriteAll(account.file(), text.data(), text.size());
            account.Commit();
        },
        folder_);
}

UndoEntry UndoStore::Keep(const PatchSource& source, const File& target, uint64_t targetSize,
                          uint64_t sizeAfter, const std::string& targetPath,
                          const std::string& patchPath, bool recovered, UndoCapture* capture) {
    Settle();
    UndoEntry entry;
    entry.id = capture ? capture->id() : NewId();
    entry.time = static_cast<int64_t>(std::time(nullptr));
    entry.target = AbsolutePath(targetPath);
    entry.patch = AbsolutePath(patchPath);
    entry.recovered = recovered;
    entry.records = source.facts().records;
    entry.sizeBefore = static_cast<int64_t>(targetSize);
    entry.sizeAfter = static_cast<int64_t>(sizeAfter);
    if (const int error = MakeFolders(folder_); error != 0) {
        IoError failure(platform::IoCodeOf(error), error);
        failure.Concern(FileRole::Undo, folder_);
        throw failure;
    }
    // The undo patch and its account are flushed to the disk, both renamed, and the folder
    // flushed once: both are on the disk before the target changes, or neither is left.
    Concerning(
        FileRole::Undo,
        [&] {
            std::unique_ptr<ReplacementFile> patch;
            if (capture && !source.facts().overlap)
                patch = capture->Finish(source.facts().parts, entry.bytes);
            if (!patch) {
                if (capture) capture->Drop();
                patch = std::make_unique<ReplacementFile>(PatchPath(entry));
                WriteUndoPatch(source, target, targetSize, patch->file(), entry.bytes);
            }
            const std::string text = AccountText(entry);
            ReplacementFile account(AccountPath(entry));
            WriteAll(account.file(), text.data(), text.size());
            patch->CommitWith(account);
        },
        folder_);
    // The oldest entries go while the target is written: nothing of the application waits for
    // their removal, and a removal that fails leaves an entry for the next run to remove.
    try {
        pruning_ = std::thread([this] {
            try {
                Prune();
            } catch (const std::exception&) {
            }
        });
    } catch (const std::system_error&) {
        Prune();  // no thread to be had: removed here
    }
    return entry;
}

void UndoStore::MarkUndone(UndoEntry& entry) {
    entry.undone = true;
    WriteAccount(entry);
}

void UndoStore::Prune() {
    // A run killed while it wrote its undo data leaves a temporary (".<id>.TDP.part-XXXXXX");
    // one an hour old belongs to no run still going, since a run writes to it as it goes.
    std::vector<std::filesystem::path> temporaries;
    const std::vector<std::string> ids = Ids(&temporaries);
    const auto before = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::filesystem::path& temporary : temporaries) {
        std::error_code ec;
        const auto written = std::filesystem::last_write_time(temporary, ec);
        if (!ec && written < before) std::filesystem::remove(temporary, ec);
    }
    // The entries by their names alone, and the size of each undo patch: reading every account
    // would cost each run a file opened and read per entry kept.
    std::vector<UndoEntry> entries;
    uint64_t total = 0;
    for (const std::string& id : ids) {
        UndoEntry& e = entries.emplace_back();
        e.id = id;
        FileInfo info;
        int error;
        if (InfoAt(PatchPath(e), info, error)) e.bytes = static_cast<uint64_t>(info.size);
        total += e.bytes;
    }
    std::size_t count = entries.size();
    for (const UndoEntry& e : entries) {
        if (count <= 1 || (count <= bounds_.mostEntries && total <= bounds_.mostBytes)) break;
        RemoveFile(AccountPath(e));
        RemoveFile(PatchPath(e));
        total -= e.bytes;
        --count;
    }
}

}  // namespace tandel
