#include "packages/PackageDirectory.h"

#include <algorithm>
#include <cstring>

#include "util/Cp1251.h"
#include "util/StringUtils.h"

namespace orv {

namespace {

// Kind as signed integers, then Name by the byte values of code page 1251.
bool PackageLess(const std::unique_ptr<TORVPackage>& a, const std::unique_ptr<TORVPackage>& b) {
    if (a->Record.Kind != b->Record.Kind) return a->Record.Kind < b->Record.Kind;
    const auto nameBytes = [](const TORVPackage& p) {
        return std::string_view(p.Record.Name, strnlen(p.Record.Name, kRecordTextSize));
    };
    const std::string_view na = nameBytes(*a), nb = nameBytes(*b);
    return std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

void PackageDirectory::Add(std::unique_ptr<TORVPackage> package) {
    // Inserting behind all equal packages keeps the whole list in order, as
    // sorting it again after every addition would.
    const auto at = std::upper_bound(packages_.begin(), packages_.end(), package, PackageLess);
    packages_.insert(at, std::move(package));
}

void PackageDirectory::Delete(std::size_t index) {
    packages_.erase(packages_.begin() + static_cast<std::ptrdiff_t>(index));
}

void PackageDirectory::Read(const std::vector<PackageRecord>& records, TORVPackages* owner) {
    // Sorting once, stably, gives the order that adding the packages one by
    // one in directory order gives, without its quadratic cost.
    packages_.reserve(packages_.size() + records.size());
    for (const PackageRecord& record : records) {
        packages_.push_back(std::make_unique<TORVPackage>(owner));
        packages_.back()->Record = record;
    }
    std::stable_sort(packages_.begin(), packages_.end(), PackageLess);
    const auto count = static_cast<std::int32_t>(records.size());
    Sha256 hash;
    hash.Update(std::string_view(reinterpret_cast<const char*>(&count), 4));
    hash.Update(std::string_view(reinterpret_cast<const char*>(records.data()), records.size() * kPackageRecordSize));
    digest_ = hash.Final();
}

void PackageDirectory::Clear() {
    packages_.clear();
    digest_ = {};
}

std::optional<std::size_t> PackageDirectory::IndexOf(const TORVPackage& package) const {
    const auto at =
        std::find_if(packages_.begin(), packages_.end(), [&](const auto& p) { return p.get() == &package; });
    if (at == packages_.end()) return std::nullopt;
    return static_cast<std::size_t>(at - packages_.begin());
}

std::vector<TORVPackage*> PackageDirectory::FindByName(std::string_view prefix) const {
    std::vector<TORVPackage*> found;
    if (prefix.empty()) return found;
    // Lengths count characters of code page 1251, as the record holds them.
    const std::string prefix1251 = Utf8ToCp1251(prefix);
    for (const auto& package : packages_) {
        std::string name(package->Record.Name, strnlen(package->Record.Name, kRecordTextSize));
        if (name.size() < prefix1251.size()) continue;
        name.resize(prefix1251.size());
        if (SameText(Cp1251ToUtf8(name), prefix)) found.push_back(package.get());
    }
    return found;
}

}  // namespace orv
