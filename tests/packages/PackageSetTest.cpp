/*
 * Checks how a package set orders, finds and fetches its packages, with no file or network behind
 * it. The tests build packages that point at their set, fill in the record and then hand them over
 * with Add, after which they are reached by index. Payload reads go from a package through its set
 * to the installed HTTP client, whose place two fakes take here. The client goes in after the
 * Reset that selects the source, because Reset closes and drops the client it finds.
 */
#include "packages/PackageSet.h"

#include <gtest/gtest.h>

#include "PackageFixtures.h"

namespace orv::test {
namespace {

std::unique_ptr<TORVPackage> Make(TORVPackages& set, std::int32_t kind, const std::string& name) {
    auto p = std::make_unique<TORVPackage>(&set);
    p->Record.Kind = kind;
    p->SetName(name);
    return p;
}

std::vector<std::string> Order(const TORVPackages& set) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < set.Count(); ++i)
        out.push_back(std::to_string(set[i].Record.Kind) + " " + set[i].Name());
    return out;
}

TEST(PackageOrderTest, KindThenNameByByteValue) {
    TORVPackages set;
    // Kind is compared as a signed number: -1 comes first, where an unsigned comparison would put
    // it last. The two names of kind 8 differ only in O, 0x4F, against o, 0x6F.
    for (const auto& [kind, name] : std::vector<std::pair<int, std::string>>{{97, "orvana.dbs"},
                                                                             {8, "orvsetup.exe"},
                                                                             {20, "a.dat"},
                                                                             {8, "Orvsetup.exe"},
                                                                             {20, "B.dat"},
                                                                             {-1, "z"},
                                                                             {20, "Ябко.dat"},
                                                                             {20, "ябко.dat"},
                                                                             {20, "zeta.dat"}})
        set.Add(Make(set, kind, name));
    // Upper case sorts before lower case, and code page 1251 letters after
    // every Latin one (Я is 0xDF, я 0xFF).
    EXPECT_EQ(Order(set), (std::vector<std::string>{"-1 z", "8 Orvsetup.exe", "8 orvsetup.exe", "20 B.dat", "20 a.dat",
                                                    "20 zeta.dat", "20 Ябко.dat", "20 ябко.dat", "97 orvana.dbs"}));
    set.Delete(0);
    EXPECT_EQ(set.Count(), 8u);
    EXPECT_EQ(set[0].Name(), "Orvsetup.exe");
}

TEST(PackageNameTest, SetNameKeepsThirtyOneCharactersAndATerminator) {
    TORVPackage p;
    p.SetName(std::string(40, 'n'));
    EXPECT_EQ(p.Name(), std::string(31, 'n'));
    EXPECT_EQ(p.Record.Name[31], '\0');
    // Cyrillic letters are one byte each in the record.
    p.SetName("Довідник користувача програми Орвана.txt");
    // The cut falls after 31 bytes of code page 1251: 8 + 1 + 11 + 1 + 8 + 1 makes 30 with the
    // spaces, so one letter of the last word still fits. Counted in UTF-8, at two bytes a letter,
    // it would come far sooner.
    EXPECT_EQ(p.Name(), "Довідник користувача програми О");
}

TEST(PackageNameTest, AFullThirtyTwoByteNameFromAFileIsReadWhole) {
    TORVPackage p;
    // SetName leaves a terminator at index 31, so a name that fills the field has to be written
    // straight into the record.
    std::memset(p.Record.Name, 'x', 32);
    p.Record.Version[0] = 'V';  // the next field must not run into the name
    EXPECT_EQ(p.Name(), std::string(32, 'x'));
}

TEST(FindByNameTest, MatchesPrefixIgnoringCase) {
    TORVPackages set;
    for (const char* name : {"CUSTOMER.dat", "customers.idx", "cus.dat", "orders.dat", "КЛІЄНТИ.dat", "клієнт"})
        set.Add(Make(set, 20, name));
    const auto names = [](const std::vector<TORVPackage*>& found) {
        std::vector<std::string> out;
        for (auto* p : found) out.push_back(p->Name());
        return out;
    };
    EXPECT_EQ(names(set.FindByName("cust")), (std::vector<std::string>{"CUSTOMER.dat", "customers.idx"}));
    // Case folding covers Cyrillic too; "клієнт" is one letter shorter than the prefix and does
    // not match.
    EXPECT_EQ(names(set.FindByName("клієнти")), (std::vector<std::string>{"КЛІЄНТИ.dat"}));
    // An empty prefix finds nothing rather than the whole set.
    EXPECT_TRUE(set.FindByName("").empty());
    EXPECT_TRUE(set.FindByName("customers.idx.bak").empty());
}

TEST(ErrorTextTest, EmptyWithoutAReasonElseParenthesised) {
    EXPECT_EQ(ErrorText(Failure{}), "");
    EXPECT_EQ(ErrorText(Failure{"Connection refused"}), " ( Connection refused)");
}

TEST(CancelTest, StopsTheSetUntilAResetWhichKeepsCancelled) {
    TORVPackages set;
    set.Reset(PackageSource::Internet);
    set.Cancel();
    EXPECT_TRUE(set.Cancelled());
    EXPECT_FALSE(set.ReadPayload(0, 7));
    // Reset lets reads go on but leaves the flag up, so Cancelled() tells that a cancel has
    // happened, not that reads are blocked now.
    set.Reset(PackageSource::None);
    EXPECT_EQ(set.ReadPayload(0, 7).value(), "");  // no source: nothing to fetch
    EXPECT_TRUE(set.Cancelled());
}

// Stands in for the HTTP client at its seam: serves byte ranges of a text.
class FakeHttp : public PackageHttp {
public:
    // The count lives outside the fake because the set destroys the client it owns; the counter
    // must outlive the set.
    FakeHttp(std::string file, int& closes) : file_(std::move(file)), closes_(closes) {}
    Result<void> Read(std::uint32_t offset, std::int32_t size, const PieceTaker& take) override {
        // Testing the end of the range first keeps substr from being given a start past the end. A
        // taker that says no makes the read fail as well.
        if (offset + static_cast<std::size_t>(size) > file_.size() ||
            !take(std::string_view(file_).substr(offset, static_cast<std::size_t>(size))))
            return Fail({});
        return {};
    }
    void Close() noexcept override { ++closes_; }

private:
    std::string file_;
    int& closes_;
};

TEST(InternetSourceTest, PayloadsComeFromTheClientWhichTheSetCloses) {
    int closes = 0;
    {
        TORVPackages set;
        set.Reset(PackageSource::Internet);
        set.HTTP = std::make_unique<FakeHttp>("....payload", closes);
        auto a = Make(set, 30, "a.txt");
        a->Record.Offset = 4;
        a->Record.Size = 7;
        auto b = Make(set, 30, "b.txt");
        b->Record.Offset = 8;
        // 8 + 100 = 108 lies beyond the 11 bytes served, so this read must fail, and without
        // closing the client.
        b->Record.Size = 100;
        set.Add(std::move(a));
        set.Add(std::move(b));
        EXPECT_EQ(PayloadOf(set[0]), "payload");
        EXPECT_FALSE(set[1].Payload());
        EXPECT_EQ(closes, 0);
    }
    EXPECT_EQ(closes, 1);  // destroying the set closed the client

    TORVPackages set;
    set.Reset(PackageSource::Internet);
    set.HTTP = std::make_unique<FakeHttp>("", closes);
    // closes is still 1 from the block above. Reset closes the client and lets go of it at once,
    // without waiting for the destructor.
    set.Reset(PackageSource::None);
    EXPECT_EQ(closes, 2);
    EXPECT_FALSE(set.HTTP);
}

// A client that hands over a reply of its own length, as a server does that
// ignores the range (the whole file) or breaks off early.
class FixedReplyHttp : public PackageHttp {
public:
    explicit FixedReplyHttp(std::string reply) : reply_(std::move(reply)) {}
    Result<void> Read(std::uint32_t, std::int32_t, const PieceTaker& take) override {
        // In two pieces, so that a reply too long is seen across pieces.
        if (!take(std::string_view(reply_).substr(0, reply_.size() / 2)) ||
            !take(std::string_view(reply_).substr(reply_.size() / 2)))
            return Fail({});
        return {};
    }
    void Close() noexcept override {}

private:
    std::string reply_;
};

TEST(InternetSourceTest, AReplyOfAnyOtherLengthThanAskedForIsNoPayload) {
    // Seven bytes are asked for. The whole file comes as 5 and then 6 bytes, so the first piece
    // fits and only the total of 11 is too much. The short replies overrun nothing, so it takes a
    // comparison of the total with the size asked for to refuse them.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"whole file", "....payload"}, {"cut short", "pay"}, {"empty", ""}};
    for (const auto& [what, reply] : cases) {
        SCOPED_TRACE(what);
        TORVPackages set;
        set.Reset(PackageSource::Internet);
        set.HTTP = std::make_unique<FixedReplyHttp>(reply);
        auto p = Make(set, 30, "a.txt");
        p->Record.Offset = 4;
        p->Record.Size = 7;
        set.Add(std::move(p));
        EXPECT_FALSE(set[0].Payload());
    }
    TORVPackages set;
    set.Reset(PackageSource::Internet);
    set.HTTP = std::make_unique<FixedReplyHttp>("payload");
    EXPECT_EQ(set.ReadPayload(0, 7).value(), "payload");
}

}  // namespace
}  // namespace orv::test
