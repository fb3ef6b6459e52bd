#pragma once
// One package of a package set: its record and its stored payload.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/PackageRecord.h"
#include "platform/FileSystem.h"
#include "util/AtomicFile.h"
#include "util/Result.h"

namespace orv {

class Inflater;
class TORVPackages;

// The most that a payload held in memory whole (a structure description, a
// content packet) may inflate to. These are small XML documents; a larger
// one is damaged, or made to exhaust the memory.
inline constexpr std::uint64_t kMaxPayloadInMemory = 64u << 20;

// Receives a payload piece by piece.
using PayloadSink = std::function<void(std::string_view piece)>;
// Takes stored bytes piece by piece; false stops the reading.
using PieceTaker = std::function<bool(std::string_view piece)>;

// What the placing of many packages keeps from one file to the next: each
// target folder held open once instead of being entered again for every
// file, and the room each volume has left, asked of the system again only
// when the files placed since come close to what it had.
class PlacingRun {
public:
    // The folder relative below base, entered without following links (as
    // platform::HeldFolder::OpenBelow does) the first time it is asked for.
    const platform::HeldFolder* Folder(const std::filesystem::path& base, const std::filesystem::path& relative,
                                       platform::HeldFolder::Refusal& why, std::filesystem::path& where);
    // Whether a file of needed bytes fits on the volume of base, reached
    // through probe; the bytes are then counted as taken.
    bool HasRoom(const std::filesystem::path& base, const std::filesystem::path& probe, std::uint64_t needed);

private:
    static constexpr std::size_t kMostHeld = 256;
    std::map<std::pair<std::filesystem::path, std::filesystem::path>, std::unique_ptr<platform::HeldFolder>> folders_;
    std::map<std::filesystem::path, std::uint64_t> free_;
};

// What DatasetItems reads of a dataset.
enum class DatasetItemKind { Fields = 0, Indexes = 1 };

// Dataset names in lower case with the version of their structure, sorted by
// name; equal names keep their document order.
struct DatasetVersion {
    std::string Name;
    int Version = 1;
};
using TDatasetVersions = std::vector<DatasetVersion>;

class TORVPackage {
public:
    // A package of the set owner, or one on its own when owner is null.
    explicit TORVPackage(TORVPackages* owner = nullptr) : Owner(owner) {}

    TORVPackages* Owner;
    // The payload as stored in the set: zlib data when Record.Compressed is 1.
    std::optional<std::string> StoredPayload;
    PackageRecord Record;
    // The running wizard's own file, when this package may be placed over
    // it. That file is never replaced under the running wizard: the new one
    // waits in the temporary folder, as a file in use does (see SaveAs).
    std::string RunningWizard;

    std::string Name() const { return RecordText(Record.Name); }
    std::string Version() const { return RecordText(Record.Version); }
    std::string Build() const { return RecordText(Record.Build); }
    // Keeps at most the first 31 characters, so the name is always terminated.
    void SetName(std::string_view text);

    // Fetches StoredPayload from the owner's source; without an owner, a
    // source or stored bytes it stays none. Fails when the bytes cannot be
    // fetched.
    Result<void> LoadStored();
    // The payload ready for use, as a fresh copy; none when the package has
    // none. A compressed payload is inflated to at most FileSize bytes, and
    // to no more than kMaxPayloadInMemory; beyond that it is damaged. Fails
    // when it cannot be fetched or inflated.
    Result<std::optional<std::string>> Payload();
    // Hands the payload to sink in pieces, inflating as it goes, without
    // holding it whole when it comes from a package-set file or the server.
    // Succeeds when the whole payload was delivered. Fails when fetching or
    // inflating failed, which stops the owner; and, without stopping it,
    // when there is no payload. A compressed payload that inflates to more
    // than the record's FileSize is damaged.
    Result<void> StreamPayload(const PayloadSink& sink);

    // A copy of data becomes the stored payload, uncompressed; null drops it.
    void LoadPayloadFromStream(const std::string* data);
    // The whole file becomes the payload; nothing changes when it is missing.
    void LoadPayloadFromFile(const std::string& path);

    // Writes the payload as the file at path: a new file is written beside
    // it and renamed over it, so a link standing at path is replaced, never
    // written through. A file that must wait (the running wizard, or where
    // the system cannot replace a file in use, any such file) is not
    // touched: the data goes to a new private folder inside the temporary
    // folder and a replacement is noted. Write errors are thrown, and so is
    // a file that the volume has no room for; a missing payload writes
    // nothing. A payload that cannot be fetched or inflated is a failure,
    // and nothing is put in place then.
    Result<void> SaveAs(const std::string& path);
    // SaveAs into folder under Name (its folder part made when missing);
    // returns that path. Below folder no link is followed, so the file
    // cannot land outside it. A name that would leave the folder, or a link
    // standing in place of one of its folders, is refused: nothing is
    // written, and the failure names the package and stops the owner. A
    // run whose journal keeps the old file says so, and the new one then
    // reaches the disk with the run's last flush instead of its own.
    // With run, the folders and the free room are those the run keeps.
    Result<std::string> PlaceInto(const std::string& folder, Durability durability = Durability::BeforeRename,
                                  PlacingRun* run = nullptr);
    // Why this package cannot be placed under its name, as the protocol
    // says it: a character no file name may hold, a name that would leave
    // its folder, one that takes a name of the wizard's own files, or one
    // that Windows would not keep as it is (WindowsNameRefusal). Empty when
    // it can be.
    std::string NameRefusal() const;
    void AddReplacement(const std::string& target, const std::string& temporary);

    // Structure descriptions (Kind 97) only; empty for any other package.
    TDatasetVersions DatasetVersions();
    std::vector<std::string> DatasetItems(std::string_view datasetName, DatasetItemKind which);
    std::string DatasetItemsText(std::string_view datasetName, DatasetItemKind which);

private:
    // SaveAs of the file named path, written through at, a path that reaches
    // the same place by a folder already held open.
    // With room, the free room is asked of it instead of the system.
    Result<void> SaveInto(const std::string& path, const std::string& at, Durability durability,
                          const std::function<bool(std::uint64_t needed)>& room = {});
    Result<void> StreamStored(const std::string& stored, const PayloadSink& sink);
    // Whether SaveAs has anything to write. The payload is fetched now
    // unless it will be streamed from its source; a failure to fetch it
    // fails.
    Result<bool> PreparePayload();
    // A failure that stops the owner, when there is one.
    Unexpected Stop(const std::string& message = {});
};

// Why a payload cannot be delivered whatever its bytes: its record names a
// way of compression other than none (0) and zlib (1). Empty when it can.
std::string PayloadRefusal(const PackageRecord& record);
// Why an inflated payload is refused for its length: it went beyond the
// length its record promises, or its stream ended short of it. Empty while
// the length holds.
std::string InflatedLengthRefusal(const PackageRecord& record, const Inflater& inflater);

// True when name holds a character that no Windows file name may hold: a
// control character (below 0x20) or one of < > : " | ? *. Sets are made for
// and on Windows, and such a name in a set is damage or an attack (a name
// with ESC can drive the terminal of whoever lists the set).
bool HasForbiddenNameCharacter(std::string_view name);

// The place of a package's file below its folder, with "/" between the
// parts: "help\\index.htm" gives "help/index.htm". None for a name that
// would leave the folder: empty, absolute, on a drive ("C:"), or with an
// empty, "." or ".." part.
std::optional<std::string> PackageRelativePath(std::string_view name);
// True when a part of the name, file or folder, is one the wizard keeps for
// its own files in the installation (util/WizardNames.h): the journal's
// folder, the uninstall record, the settings file, a lock file, a writer's
// unfinished file. Parts are taken as PackageRelativePath takes them, so
// "\\" and "/" are the same.
bool TakesWizardName(std::string_view name);

// Datasets of the new description whose structure version differs from the
// old one's; none when no version changed.
std::optional<std::vector<std::string>> ChangedDatasets(TORVPackage* oldPackage, TORVPackage* newPackage);
// Datasets of the new description that are new or whose fields or indexes
// differ; every dataset when there is no old description, none when there is
// neither.
std::optional<std::vector<std::string>> RestructuredDatasets(TORVPackage* oldPackage, TORVPackage* newPackage);

}  // namespace orv
