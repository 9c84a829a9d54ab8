// The language catalog against files of every shape, composition, lookups and the string table.

#include <atomic>
#include <functional>
#include <thread>

#include <boost/lexical_cast.hpp>

#include <gtest/gtest.h>

#include "lrc_writer.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Utility/LoadString.h"
#include "platform/module_path.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace lrctest;
using Tessel::CLrcReader;
using Tessel::UI::LoadText;

// Each test loads into the catalog shared by the CLrcReader() instances. TearDown releases it and
// clears the charset checker so that nothing carries over to the next test.
class CatalogTest : public uitestkit::Test {
protected:
    void TearDown() override {
        CLrcReader().Release();
        Tessel::SetCharsetChecker({});
    }

    // Each call overwrites the same file, then loads it.
    bool LoadBytes(const std::string& bytes) {
        const auto file = folder_ / "Tessel2.lrc";
        testkit::WriteFile(file, bytes);
        return CLrcReader().Load(file);
    }

    testkit::TempDir folder_;
};

// A valid catalog of two records; the rejection cases change it in one way each.
std::string ValidCatalog() {
    return CatalogBytes(StringCatalog({{.id = 184, .text = u"About"}, {.id = 121, .text = u"Machine name"}}));
}

// Offsets in ValidCatalog: the string section starts at 152, its records at 180.
constexpr std::size_t kBodySize = 140, kMask = 144, kSection = 152;

struct Rejected {
    const char* name;
    std::function<std::string()> bytes;
};

// Each entry builds fresh bytes, so no case changes another.
const Rejected kRejected[] = {
    {"size below 152", [] { return ValidCatalog().substr(0, 151); }},
    {"bad magic", [] { auto b = ValidCatalog(); b[0] = 'X'; return b; }},
    {"header size not 152", [] { auto b = ValidCatalog(); Set32(b, 136, 151); return b; }},
    {"body size one short", [] { auto b = ValidCatalog(); Set32(b, kBodySize, Get32(b, kBodySize) - 1); return b; }},
    {"body size one long", [] { auto b = ValidCatalog(); Set32(b, kBodySize, Get32(b, kBodySize) + 1); return b; }},
    {"mask 0 with a body", [] { auto b = ValidCatalog(); Set32(b, kMask, 0); return b; }},
    {"two sections with bit 1",
     [] {
         // A copy of the string section is added and the mask claims both bits, so the string bit
         // occurs twice.
         Catalog c = StringCatalog({{.id = 1, .text = u"a"}});
         c.sections.push_back(c.sections.front());
         c.mask = 3;
         return CatalogBytes(c);
     }},
    {"two sections with bit 1 under a one-bit mask",
     [] {
         // Two sections under the default mask.
         Catalog c = StringCatalog({{.id = 1, .text = u"a"}});
         c.sections.push_back(c.sections.front());
         return CatalogBytes(c);
     }},
    {"section bit with two bits set", [] { auto b = ValidCatalog(); Set32(b, kSection, 3); Set32(b, kMask, 3); return b; }},
    {"section header size below 16", [] { auto b = ValidCatalog(); Set32(b, kSection + 4, 15); return b; }},
    {"data size 0", [] { auto b = ValidCatalog(); Set32(b, kSection + 8, 0); return b; }},
    {"value at 20 not 1", [] { auto b = ValidCatalog(); Set32(b, kSection + 20, 2); return b; }},
    {"record count 0", [] { auto b = ValidCatalog(); Set32(b, kSection + 24, 0); return b; }},
    {"t odd", [] { return CatalogBytes(StringCatalog({{.id = 1, .text = u"ab", .t = 7}})); }},
    {"t 0", [] { return CatalogBytes(StringCatalog({{.id = 1, .text = u"", .t = 0, .terminated = false}})); }},
    {"m below 2", [] { return CatalogBytes(StringCatalog({{.id = 1, .text = u"a", .m = 1}})); }},
    {"records short of the data", [] { auto b = ValidCatalog(); Set32(b, kSection + 24, 1); return b; }},
    {"records beyond the data", [] { auto b = ValidCatalog(); Set32(b, kSection + 24, 3); return b; }},
    {"no string section",
     [] {
         // Only a section with bit 2, none with the string bit.
         Catalog c;
         c.sections.push_back(Section{.bit = 2, .headerSize = 16, .data = "data"});
         return CatalogBytes(c);
     }},
    {"charset without a font", [] { return CatalogBytes(StringCatalog({{.id = 1, .text = u"a"}}, 77)); }},
    {"truncated section header",
     [] {
         // The mask claims a second section, but only 8 bytes follow, less than a 16-byte header.
         Catalog c = StringCatalog({{.id = 1, .text = u"a"}});
         c.mask = 3;
         c.extraBody = std::string(8, '\2');
         return CatalogBytes(c);
     }},
    {"string fields beyond the body",
     [] {
         // Four data bytes, too few for the string fields that are read at section offsets 20 and
         // 24.
         Catalog c;
         c.sections.push_back(Section{.bit = 1, .headerSize = 16, .dataSize = 4, .data = "abcd"});
         return CatalogBytes(c);
     }},
    {"truncated record header",
     [] {
         // Two records are claimed in 6 bytes of data.
         Catalog c = StringCatalog({{.id = 1, .text = u"a"}});
         c.sections.front().count = 2;
         c.sections.front().data = std::string(6, '\1');
         return CatalogBytes(c);
     }},
    {"text without its 0 unit",
     [] { return CatalogBytes(StringCatalog({{.id = 1, .text = u"abc", .t = 6, .terminated = false}})); }},
    {"record size beyond the data",
     [] { auto b = ValidCatalog(); b[190] = '\x40'; return b; }},  // the first record's t grows past the data
};

// The checker rejects charset 77, so "charset without a font" fails. After every rejection nothing
// is loaded, the language text is "-", and id 184 comes from the built-in table.
TEST_F(CatalogTest, EveryMalformedFileGivesNoCatalog) {
    Tessel::SetCharsetChecker([](std::uint32_t charset) { return charset != 77; });
    // Since the base loads, each rejection comes from its one change.
    ASSERT_TRUE(LoadBytes(ValidCatalog())) << "the base of the table is valid";
    for (const Rejected& c : kRejected) {
        EXPECT_FALSE(LoadBytes(c.bytes())) << c.name;
        EXPECT_FALSE(CLrcReader().IsLoaded()) << c.name;
        EXPECT_EQ(CLrcReader().GetLanguageText(), u"-") << c.name;
        EXPECT_EQ(LoadText(184), u"バージョン情報") << c.name;
    }
}

// A failed load drops the catalog loaded before it; a folder or an empty path fails too.
TEST_F(CatalogTest, MissingOrUnreadableFilesGiveNoCatalog) {
    ASSERT_TRUE(LoadBytes(ValidCatalog()));
    EXPECT_FALSE(CLrcReader().Load(folder_ / "absent.lrc"));
    EXPECT_FALSE(CLrcReader().IsLoaded()) << "a failed load leaves no earlier catalog behind";
    std::filesystem::create_directory(folder_ / "folder.lrc");
    EXPECT_FALSE(CLrcReader().Load(folder_ / "folder.lrc"));
    EXPECT_FALSE(CLrcReader().Load(""));
}

// A catalog of header only, exactly 152 bytes, loads. Its four version bytes become the dotted
// language text, and a fallback lookup does not add a mark.
TEST_F(CatalogTest, AHeaderOnlyCatalogLoadsAndNeverMarksAnIdMissing) {
    Catalog c;
    c.version[0] = 3, c.version[1] = 10, c.version[2] = 0, c.version[3] = 255;
    const std::string bytes = CatalogBytes(c);
    ASSERT_EQ(bytes.size(), 152u);
    ASSERT_TRUE(LoadBytes(bytes));
    EXPECT_EQ(LoadText(184), u"バージョン情報");
    EXPECT_EQ(CLrcReader().GetLanguageText(), u"3.10.0.255");
}

// A second section with bit 4 before or after the strings does not stop them from being found.
TEST_F(CatalogTest, TwoSectionsLoadInEitherOrder) {
    const Section other{.bit = 4, .headerSize = 16, .data = std::string(5, '\7')};
    for (bool stringsFirst : {true, false}) {
        Catalog c = StringCatalog({{.id = 121, .text = u"Machine"}});
        c.sections.insert(stringsFirst ? c.sections.end() : c.sections.begin(), other);
        ASSERT_TRUE(LoadBytes(CatalogBytes(c))) << stringsFirst;
        EXPECT_EQ(LoadText(121), u"Machine");
    }
}

TEST_F(CatalogTest, EnglishAndJapaneseCatalogsGiveTheirOwnTextsAndTheTableTheRest) {
    // The real font check: Latin fonts, and the Japanese ones of fonts-noto-cjk.
    ASSERT_TRUE(Tessel::InstalledFontCovers(0));
    ASSERT_TRUE(Tessel::InstalledFontCovers(128)) << "install fonts-noto-cjk";
    EXPECT_FALSE(Tessel::InstalledFontCovers(77));

    ASSERT_TRUE(LoadBytes(CatalogBytes(StringCatalog({{.id = 184, .text = u"About Tessel2"}}, 0))));
    EXPECT_EQ(LoadText(184), u"About Tessel2");
    // An id the catalog lacks falls back to the built-in table whatever its charset.
    EXPECT_EQ(LoadText(121), u"機器名称");

    ASSERT_TRUE(LoadBytes(CatalogBytes(StringCatalog({{.id = 184, .text = u"バージョン情報（試験）"}}, 128))));
    EXPECT_EQ(LoadText(184), u"バージョン情報（試験）");
    EXPECT_EQ(LoadText(121), u"機器名称");
}

// One composition case: source text, mnemonic character, flag bits, the expected result and a kind
// value.
struct Composed {
    const char* name;
    const char16_t* text;
    char16_t mnemonic;
    std::uint16_t flags;
    const char16_t* expected;
    std::uint16_t kind = 0;
};

// "Save" with 's' marks its first matching letter in either case, giving "&Save..."; kAppendOnly
// gives "Save(&S)...". In "Open(&Q) ...:" the order is mnemonic, blank, ellipsis, colon. Kind 5
// keeps marks and suffixes before the TAB, kind 4 marks the upper-case X after it, and a text
// holding '&' keeps its suffixes but gets no mark.
const Composed kComposed[] = {
    {"mnemonic marked", u"Save", u's', kMnemonic | kEllipsis, u"&Save..."},
    {"mnemonic appended only", u"Save", u's', kMnemonic | kEllipsis | kAppendOnly, u"Save(&S)..."},
    {"menu text marks before the TAB", u"Exit\tAlt+X", u'x', kMnemonic, u"E&xit\tAlt+X", 5},
    {"other kinds: the upper case wins", u"Exit\tAlt+X", u'x', kMnemonic, u"Exit\tAlt+&X", 4},
    {"suffixes go before the TAB of a menu text", u"Exit\tAlt+X", u'z', kMnemonic | kEllipsis,
     u"Exit(&Z)...\tAlt+X", 5},
    {"an ampersand cancels the mnemonic", u"Print & Save", u'p', kMnemonic | kColon, u"Print & Save:"},
    {"suffix order", u"Open", u'q', kMnemonic | kColon | kEllipsis | kBlank, u"Open(&Q) ...:"},
    {"no mnemonic character", u"Open", 0, kMnemonic | kColon, u"Open:"},
    {"mnemonic flag off", u"Open", u'o', kEllipsis, u"Open..."},
    {"non-ASCII mnemonic, lower case in the text", u"αβγ", u'Β', kMnemonic, u"α&βγ"},
    {"non-ASCII mnemonic appended", u"αβγ", u'β', kMnemonic | kAppendOnly, u"αβγ(&Β)"},
    {"markup shows as written", u"<b>bold</b>", 0, 0, u"<b>bold</b>"},
};

// Every case gets id 5000 plus its index, all in one catalog.
TEST_F(CatalogTest, CompositionOfMnemonicsAndSuffixes) {
    std::vector<Record> records;
    for (std::size_t i = 0; i < std::size(kComposed); ++i) {
        const Composed& c = kComposed[i];
        records.push_back(
            {.id = 5000 + static_cast<std::uint32_t>(i), .text = c.text, .mnemonic = c.mnemonic, .flags = c.flags, .kind = c.kind});
    }
    // Wider fields than needed: the text ends at its 0 unit.
    records.push_back({.id = 6000, .text = u"Ok", .m = 6, .t = 12});
    ASSERT_TRUE(LoadBytes(CatalogBytes(StringCatalog(records))));
    for (std::size_t i = 0; i < std::size(kComposed); ++i)
        EXPECT_EQ(LoadText(5000 + static_cast<std::uint32_t>(i)), kComposed[i].expected) << kComposed[i].name;
    EXPECT_EQ(LoadText(6000), u"Ok");
}

// Of two records with one id the first wins. A fallback to the built-in table appends " !" to the
// language text, an id unknown to both gives empty text, and Release returns to "-" and the table.
TEST_F(CatalogTest, LookupsFallBackAndMarkTheCatalogIncomplete) {
    ASSERT_TRUE(LoadBytes(CatalogBytes(StringCatalog(
        {{.id = 121, .text = u"first"}, {.id = 121, .text = u"second"}, {.id = 122, .text = u"User"}}))));
    EXPECT_EQ(CLrcReader().GetLanguageText(), u"1.0.0.1");
    EXPECT_EQ(LoadText(121), u"first") << "of two records with one id, the first wins";
    EXPECT_EQ(CLrcReader().GetLanguageText(), u"1.0.0.1");
    EXPECT_EQ(LoadText(185), u"設定(&S)...") << "the table's text";
    EXPECT_EQ(CLrcReader().GetLanguageText(), u"1.0.0.1 !");
    EXPECT_EQ(LoadText(4242), u"") << "nobody has it";
    CLrcReader().Release();
    EXPECT_EQ(CLrcReader().GetLanguageText(), u"-");
    EXPECT_EQ(LoadText(121), u"機器名称");
}

// Eight threads make 500 lookups each; odd threads also miss, so the missing mark is set from
// several threads at once. The language text must still carry exactly one " !".
TEST_F(CatalogTest, LookupsFromManyThreadsAtOnce) {
    ASSERT_TRUE(LoadBytes(CatalogBytes(StringCatalog({{.id = 121, .text = u"Machine", .mnemonic = u'm', .flags = kMnemonic}}))));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (LoadText(121) != u"&Machine") ++wrong;
                // Half the lookups miss, so that the missing bit is set from several threads.
                if (t % 2 && LoadText(184) != u"バージョン情報") ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(CLrcReader().GetLanguageText(), u"1.0.0.1 !");
}

TEST_F(CatalogTest, TheCatalogLiesBesideTheProgram) {
    // A function's address inside the program gives the module file, so the path is the same
    // folder and stem with ".lrc".
    const std::filesystem::path program = platform::ModuleFileOf(reinterpret_cast<const void*>(&Tessel::LanguageCatalogPath));
    EXPECT_EQ(Tessel::LanguageCatalogPath(), program.parent_path() / (program.stem().string() + ".lrc"));
}

TEST(StringTable, TextsKeepTheirCodePoints) {
    EXPECT_EQ(Tessel::LoadStringFromApp(136), std::u16string(1, u'\u25CB'));
    EXPECT_EQ(Tessel::LoadStringFromApp(137), std::u16string(1, u'\u00D7'));
    const std::u16string wizard = Tessel::LoadStringFromApp(182);
    EXPECT_NE(wizard.find(u'\uFF11'), std::u16string::npos) << "full-width one";
    EXPECT_EQ(wizard.back(), u'\uFF1F') << "full-width question mark";
    // The first newline sits at index 18.
    EXPECT_EQ(Tessel::LoadStringFromApp(161).find(u'\n'), 18u);
    const std::u16string authentication = Tessel::LoadStringFromApp(216);
    EXPECT_EQ(authentication.substr(10, 2), u"\r\n");
    EXPECT_EQ(Tessel::LoadStringFromApp(1136), u"Tessel2");
}

TEST(StringTable, AMissingIdThrowsResourceNotFound) {
    // FAIL runs only when no exception escapes; an exception of another type fails the test as
    // uncaught.
    try {
        Tessel::LoadStringFromApp(4242);
        FAIL() << "no exception";
    } catch (const Tessel::SystemError& e) {
        EXPECT_EQ(e.code().value(), 1814);
    }
}

TEST(StringTable, NumberLists) {
    EXPECT_EQ(Tessel::UI::LoadNumberList(106), (std::vector<int>{275, 100, 170, 80}));
    EXPECT_EQ(Tessel::UI::LoadNumberList(111), (std::vector<int>{36, 140, 70}));
    EXPECT_EQ(Tessel::UI::LoadNumberList(112), (std::vector<int>{50, 410}));
    EXPECT_EQ(Tessel::UI::LoadNumberList(127), (std::vector<int>{36, 180, 150, 285}));
    // Empty fields between commas are skipped and signs are kept; a field that is not a number
    // throws boost::bad_lexical_cast, and an unknown id throws SystemError.
    EXPECT_EQ(Tessel::UI::ParseNumberList(",5,,-7,"), (std::vector<int>{5, -7}));
    EXPECT_TRUE(Tessel::UI::ParseNumberList("").empty());
    EXPECT_THROW(Tessel::UI::ParseNumberList("1,x2,3"), boost::bad_lexical_cast);
    EXPECT_THROW(Tessel::UI::LoadNumberList(4242), Tessel::SystemError);
}

}  // namespace
