/*
 * Tests reading, writing back and refusing the client configuration file through the config_
 * functions, each against a config.xml in the test's own scratch folder. The fixture's load writes
 * the text, opens it with config_open, clears the record from config_get to a value-initialized
 * ClientConfig as static storage would be at start-up, and then calls config_reload. TearDown
 * closes whatever document is still open, and tests that loop over cases call config_close at the
 * end of each case so the next one starts from a closed document.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/config.h"
#include "../support/scratch_dir.h"

namespace {

// Every setting with a non-default value plus a comment and an unknown element, so both the values
// read and the survival of unknown nodes on save can be checked; restype 2 maps to 960 by 540 as
// in the size-class cases.
const char* const FULL_FILE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "    <!-- keep me -->\n"
    "    <window x=\"100\" y=\"-20\" restype=\"2\" cleartype=\"1\" />\n"
    "    <output fullscreen=\"0\" />\n"
    "    <input kbd=\"1\" mouse=\"0\" joystick=\"1\" />\n"
    "    <sensitive mouse=\"0.5\" />\n"
    "    <server ip=\"192.168.7.9\" />\n"
    "    <extra answer=\"42\">text</extra>\n"
    "</config>\n";

// Each test gets its own folder and a record cleared to the program's
// start-up state (static storage: all zero).
class ConfigTest : public ::testing::Test {
protected:
    // Closing here too means a test that leaves early through a failed ASSERT does not leave the
    // document open for the next test.
    void TearDown() override { config_close(); }

    // Opens and reads the given file text as start-up does.
    ClientConfig* load(const std::string& text)
    {
        ScratchDir::write_file("config.xml", text);
        if (!config_open())
            return nullptr;
        *config_get() = ClientConfig{};
        // The record is cleared between open and reload, so any field whose element or attribute
        // is missing keeps zero as at start-up, and nothing from an earlier case carries over.
        if (!config_reload())
            return nullptr;
        return config_get();
    }

    static std::string file_text()
    {
        std::string s;
        ScratchDir::read_file("config.xml", &s);
        return s;
    }

    // Lives for the whole test, giving every test its own folder for config.xml and
    // config.xml.tmp.
    ScratchDir dir_;
};

TEST_F(ConfigTest, ReadsEveryValueAndKeepsUnknownNodesOnSave)
{
    ClientConfig* c = load(FULL_FILE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x, 100);
    EXPECT_EQ(c->y, -20);
    EXPECT_EQ(c->restype, 2);
    // Width and height are not in the file: they follow from restype, here 2 giving 960 by 540.
    EXPECT_EQ(c->width, 960);
    EXPECT_EQ(c->height, 540);
    EXPECT_EQ(c->cleartype, 1);
    EXPECT_EQ(c->fullscreen, 0);
    EXPECT_EQ(c->kbd, 1);
    EXPECT_EQ(c->mouse, 0);
    EXPECT_EQ(c->joystick, 1);
    EXPECT_FLOAT_EQ(c->mouse_sensitivity, 0.5f);
    EXPECT_STREQ(c->server_ip, "192.168.7.9");
    EXPECT_EQ(file_text(), FULL_FILE) << "a valid size class must not rewrite the file at start-up";

    c->x = 140;
    c->y = 90;
    // The save writes the changed x and y into the existing window element while the comment and
    // the unknown extra element pass through unchanged.
    ASSERT_TRUE(config_save());
    std::string saved = file_text();
    EXPECT_NE(saved.find("x=\"140\""), std::string::npos);
    EXPECT_NE(saved.find("y=\"90\""), std::string::npos);
    EXPECT_NE(saved.find("<!-- keep me -->"), std::string::npos);
    EXPECT_NE(saved.find("<extra answer=\"42\">text</extra>"), std::string::npos);
    EXPECT_EQ(saved.find("width"), std::string::npos) << "width and height are never written";
    // Saving goes through config.xml.tmp, which must be gone after a successful save.
    EXPECT_FALSE(ScratchDir::exists("config.xml.tmp"));
}

TEST_F(ConfigTest, SizeClassesAndOutOfRangeFallback)
{
    struct Case {
        const char* restype;
        int32_t restype_read, width, height;
        bool rewritten;
    };
    // Restypes 0 to 3 each select a size class and leave the file as it is; 4 and -1 are out of
    // range, read as 3 (640 by 360), and the file is rewritten at open time with restype 3 while x
    // keeps its read value 5.
    const Case cases[] = {
        {"0", 0, 1920, 1080, false}, {"1", 1, 1280, 720, false}, {"2", 2, 960, 540, false},
        {"3", 3, 640, 360, false},   {"4", 3, 640, 360, true},   {"-1", 3, 640, 360, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.restype);
        std::string text = std::string("<config><window x=\"5\" restype=\"") + k.restype + "\"/></config>";
        ClientConfig* c = load(text);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->restype, k.restype_read);
        EXPECT_EQ(c->width, k.width);
        EXPECT_EQ(c->height, k.height);
        std::string now = file_text();
        if (k.rewritten) {
            EXPECT_NE(now.find("restype=\"3\""), std::string::npos) << now;
            EXPECT_NE(now.find("x=\"5\""), std::string::npos) << "the other values are written as read";
        } else {
            EXPECT_EQ(now, text);
        }
        // Closed per case so the next load starts from a closed document.
        config_close();
    }
}

TEST_F(ConfigTest, IntegersParseLikeScanf)
{
    ClientConfig* c = load("<config><window x=\"12px\" y=\"abc\" restype=\"1\"/></config>");
    ASSERT_NE(c, nullptr);
    // x="12px" reads 12, the leading digits as scanf's %d would take them, while y="abc" holds no
    // number and y keeps the cleared 0.
    EXPECT_EQ(c->x, 12);
    EXPECT_EQ(c->y, 0) << "a value without a number leaves the field unchanged";
    // cleartype is absent from the window element, so the save adds it with the record's value 0.
    ASSERT_TRUE(config_save());
    std::string saved = file_text();
    EXPECT_NE(saved.find("x=\"12\""), std::string::npos);
    EXPECT_NE(saved.find("y=\"0\""), std::string::npos);
    EXPECT_NE(saved.find("cleartype=\"0\""), std::string::npos)
        << "a missing attribute of an existing element is added";
}

TEST_F(ConfigTest, MouseSensitivity)
{
    struct Case {
        const char* element;
        float expected;
        const char* written;
    };
    // A zero, negative or non-numeric mouse value, or a missing attribute, reads as 1.0 and is
    // saved as mouse="1"; 0.5 is kept as read.
    const Case cases[] = {
        {"<sensitive mouse=\"0.5\"/>", 0.5f, "mouse=\"0.5\""},
        {"<sensitive mouse=\"0\"/>", 1.0f, "mouse=\"1\""},
        {"<sensitive mouse=\"-2\"/>", 1.0f, "mouse=\"1\""},
        {"<sensitive mouse=\"fast\"/>", 1.0f, "mouse=\"1\""},
        {"<sensitive/>", 1.0f, "mouse=\"1\""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.element);
        ClientConfig* c = load(std::string("<config>") + k.element + "</config>");
        ASSERT_NE(c, nullptr);
        EXPECT_FLOAT_EQ(c->mouse_sensitivity, k.expected);
        ASSERT_TRUE(config_save());
        EXPECT_NE(file_text().find(k.written), std::string::npos) << file_text();
        config_close();
    }
}

TEST_F(ConfigTest, MissingElementsStayMissingAndLeaveFieldsZero)
{
    // Only the server element exists: every other field keeps the cleared zero except
    // mouse_sensitivity, which reads 1.0, and the save adds neither a window nor a sensitive
    // element.
    ClientConfig* c = load("<config><server ip=\"10.0.0.1\"/></config>");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->x, 0);
    EXPECT_EQ(c->width, 0);
    EXPECT_EQ(c->height, 0);
    EXPECT_EQ(c->restype, 0);
    EXPECT_EQ(c->mouse_sensitivity, 1.0f) << "no element: motion passes unscaled";
    ASSERT_TRUE(config_save());
    std::string saved = file_text();
    EXPECT_EQ(saved.find("sensitive"), std::string::npos);
    EXPECT_EQ(saved.find("window"), std::string::npos);
    EXPECT_NE(saved.find("ip=\"10.0.0.1\""), std::string::npos);
}

TEST_F(ConfigTest, ServerAddressLengthLimit)
{
    // 63 characters are taken whole; the 64-character value in the next load is refused, so the
    // field keeps its cleared empty value and the save writes ip as an empty string.
    const std::string ip63(63, '1');
    ClientConfig* c = load("<config><server ip=\"" + ip63 + "\"/></config>");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->server_ip), ip63);
    config_close();

    c = load("<config><server ip=\"" + std::string(64, '2') + "\"/></config>");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->server_ip, "") << "a text too long for the field leaves it unchanged";
    ASSERT_TRUE(config_save());
    EXPECT_NE(file_text().find("ip=\"\""), std::string::npos);
}

TEST_F(ConfigTest, UnreadableFilesFailAndStayUntouched)
{
    // Pseudo-random bytes, small and large (the parser must neither accept
    // nor choke on megabytes of junk).
    auto junk = [](size_t n) {
        // A linear congruential sequence seeded with 12345 whose top byte gives each character, so
        // the junk is the same on every run.
        std::string s(n, '\0');
        uint32_t x = 12345;
        for (char& ch : s) {
            x = x * 1103515245u + 12345u;
            ch = static_cast<char>(x >> 24);
        }
        return s;
    };
    // Empty text, an unclosed element, text that is not XML, and 4 KiB and 10 MiB of junk: each
    // must fail to open, leave config_get null, and leave the file byte for byte as written.
    const std::string cases[] = {
        "", "<config><window x=\"1\"></config>", "not xml at all", junk(4096), junk(10 * 1024 * 1024),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        ScratchDir::write_file("config.xml", text);
        EXPECT_FALSE(config_open());
        EXPECT_EQ(config_get(), nullptr);
        std::string after;
        ASSERT_TRUE(ScratchDir::read_file("config.xml", &after));
        EXPECT_TRUE(after == text) << "the file must be left byte for byte unchanged";
    }
    // With the file deleted, open fails without creating it, and reload and save fail because no
    // document is open.
    DeleteFileA("config.xml");
    EXPECT_FALSE(config_open());
    EXPECT_FALSE(ScratchDir::exists("config.xml")) << "a failed open must not create the file";
    EXPECT_FALSE(config_reload());
    EXPECT_FALSE(config_save());
}

TEST_F(ConfigTest, FailedSaveKeepsThePreviousFile)
{
    ClientConfig* c = load(FULL_FILE);
    ASSERT_NE(c, nullptr);
    // A folder where the temporary file would go makes the write fail part-way
    // through the save, as a full disk would.
    ASSERT_TRUE(CreateDirectoryA("config.xml.tmp", nullptr));
    c->x = 777;
    // The save fails and config.xml is still FULL_FILE; once the folder is removed the same save
    // succeeds and writes x 777.
    EXPECT_FALSE(config_save());
    EXPECT_EQ(file_text(), FULL_FILE);
    RemoveDirectoryA("config.xml.tmp");
    EXPECT_TRUE(config_save());
    EXPECT_NE(file_text().find("x=\"777\""), std::string::npos);
}

TEST_F(ConfigTest, DefaultFileIsWrittenOnlyWhenMissingAndLoads)
{
    // With no config.xml in the fresh folder, config_open_or_create writes default_config_text and
    // opens it; a second call returns null because a document is already open.
    ASSERT_NE(config_open_or_create(), nullptr);
    EXPECT_EQ(config_open_or_create(), nullptr) << "a document is already open";
    EXPECT_EQ(file_text(), std::string(default_config_text));
    *config_get() = ClientConfig{};
    ASSERT_TRUE(config_reload());
    // The default text reads back as restype 1 (1280 wide), cleartype 1, sensitivity 0.5 and
    // server 127.0.0.1.
    EXPECT_EQ(config_get()->restype, 1);
    EXPECT_EQ(config_get()->width, 1280);
    EXPECT_EQ(config_get()->cleartype, 1);
    EXPECT_FLOAT_EQ(config_get()->mouse_sensitivity, 0.5f);
    EXPECT_STREQ(config_get()->server_ip, "127.0.0.1");
    config_close();

    // An existing file is opened as it is, not replaced by the default text.
    ScratchDir::write_file("config.xml", FULL_FILE);
    ASSERT_NE(config_open_or_create(), nullptr);
    EXPECT_EQ(file_text(), FULL_FILE) << "an existing file is never overwritten";
}

// Concatenates part the given number of times; zero or a negative count gives the empty string.
std::string repeat(const std::string& part, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += part;
    return s;
}

// `levels` elements nested inside config, each opened by `open` and closed
// by "</e>"; the parser's own depth is one more.
std::string nested(int levels, const std::string& open = "<e>")
{
    // The window element with restype 1 lets a successful load be recognized by width 1280.
    return "<config><window restype=\"1\"/>" + repeat(open, levels) + repeat("</e>", levels) + "</config>";
}

TEST_F(ConfigTest, FilesNestedTooDeepForTheParserFailLikeMalformedOnes)
{
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    };
    // 250 nested levels open and 300 do not, so every case is placed on one side of the parser's
    // depth limit; whether it opens or not, each case must leave the file unchanged.
    const Case cases[] = {
        {"deep but within the limit", nested(250), true},
        {"just past the limit", nested(300), false},
        {"ten thousand levels", nested(10000), false},
        {"ten thousand levels never closed", repeat("<e>", 10000), false},
        // Constructs inside which the parser sees no element must not count...
        {"elements inside comments", "<config><window restype=\"1\"/>" + repeat("<!-- <e> -->", 1000) + "</config>",
         true},
        {"elements inside character data",
         "<config><window restype=\"1\"/>" + repeat("<![CDATA[<e>]]>", 1000) + "</config>", true},
        {"end tags inside attribute values", nested(250, "<e a=\"</e>\">"), true},
        // ...and end tags the parser steps over must not hide levels: a
        // character reference runs to its ';', a multi-byte character of a
        // UTF-8 document takes its following bytes with it.
        {"end tags inside character references", nested(300, "<e>&#x</e>x;"), false},
        {"end tags inside multi-byte characters",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nested(300, "<e>\xE0</e>"), false},
        {"the same bytes outside UTF-8 hide nothing",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + nested(250, "<e>\xE0</e><e>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir::write_file("config.xml", c.text);
        // config_open must return exactly loads: nesting past the limit is refused like malformed
        // text.
        EXPECT_EQ(config_open(), c.loads);
        if (c.loads) {
            EXPECT_TRUE(config_reload());
            EXPECT_EQ(config_get()->width, 1280);
        }
        config_close();
        std::string after;
        ASSERT_TRUE(ScratchDir::read_file("config.xml", &after));
        EXPECT_TRUE(after == c.text) << "the file must be left byte for byte unchanged";
    }
}

TEST_F(ConfigTest, DocumentTypeDeclarationHidesTheSettingsAndTheFileIsNeverRewritten)
{
    // Entities nested two levels deep behind a DOCTYPE declaration: the file opens, but no setting
    // is read (width stays 0), and neither the out-of-range restype 4 nor a save after changing x
    // alters the file.
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE lolz [\n"
        " <!ENTITY lol \"lol\">\n"
        " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
        "]>\n"
        "<config><window x=\"7\" restype=\"4\"/><server ip=\"&lol2;\"/></config>\n";
    ClientConfig* c = load(laughs);
    ASSERT_NE(c, nullptr) << "the file still opens";
    EXPECT_EQ(c->width, 0) << "the parser stops at the declaration";
    c->x = 140;
    EXPECT_TRUE(config_save());
    EXPECT_EQ(file_text(), laughs);
}

TEST_F(ConfigTest, ReadOnlyFileIsLeftAsItIs)
{
    // A valid file and one whose restype 9 would be rewritten at open are each marked read-only:
    // reload still succeeds, the save fails, and the text, the read-only flag and the absence of
    // config.xml.tmp are all as before.
    const std::string out_of_range = "<config><window x=\"5\" restype=\"9\"/></config>";
    for (const std::string& text : {std::string(FULL_FILE), out_of_range}) {
        ScratchDir::write_file("config.xml", text);
        ASSERT_TRUE(SetFileAttributesA("config.xml", FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(config_open());
        *config_get() = ClientConfig{};
        ASSERT_TRUE(config_reload()) << "a start-up write-back that fails is not reported";
        config_get()->x = 777;
        EXPECT_FALSE(config_save());
        EXPECT_EQ(file_text(), text);
        EXPECT_TRUE(GetFileAttributesA("config.xml") & FILE_ATTRIBUTE_READONLY);
        EXPECT_FALSE(ScratchDir::exists("config.xml.tmp"));
        config_close();
        // Clearing the flag lets the next iteration's write_file replace the file.
        SetFileAttributesA("config.xml", FILE_ATTRIBUTE_NORMAL);
    }
}

}  // namespace
