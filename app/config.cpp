#include "app/config.h"

#include <windows.h>
#include <io.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <tinyxml.h>

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
const char* const CONFIG_FILE_NAME = "config.xml";

// Saves go to this file first and replace the real one only once complete,
// so a full disk or a killed process never leaves a truncated config behind.
static const char* const CONFIG_TEMP_NAME = "config.xml.tmp";
static const size_t SERVER_IP_CAPACITY = sizeof(ClientConfig::server_ip);
static const int RESTYPE_FALLBACK = 3;
static const float NEUTRAL_SENSITIVITY = 1.0f;
// A settings file needs two levels; this leaves room for any hand-made
// structure while staying far below what the parser's recursion can take on
// a thread's stack.
static const int32_t MAX_NESTING = 256;

static const struct {
    int32_t width, height;
} restype_sizes[] = {
    {1920, 1080},
    {1280, 720},
    {960, 540},
    {640, 360},
};
static const int RESTYPE_COUNT = sizeof(restype_sizes) / sizeof(restype_sizes[0]);

const char default_config_text[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "    <!-- window restypes : 0(FHD), 1(HD), 2(qHD 960\xC3\x97"
    "540), 3(nHD 640\xC3\x97"
    "360 ) -->\n"
    "    <window x=\"0\" y=\"0\" restype=\"1\" cleartype=\"1\" />\n"
    "    <output fullscreen=\"0\" />\n"
    "    <input kbd=\"0\" mouse=\"0\" joystick=\"0\" />\n"
    "    <sensitive mouse=\"0.5\" />\n"
    "    <server ip=\"127.0.0.1\" />\n"
    "</config>\n";

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------
static ClientConfig g_config_record;
static TiXmlDocument* g_config_doc = nullptr;

static TiXmlElement* config_element(const char* name)
{
    if (!g_config_doc)
        return nullptr;
    TiXmlNode* root = g_config_doc->FirstChild("config");
    return root ? root->FirstChildElement(name) : nullptr;
}

static void read_int(const TiXmlElement* e, const char* name, int32_t* field)
{
    int value = 0;
    if (e->QueryIntAttribute(name, &value) == TIXML_SUCCESS)
        *field = value;
}

// ---------------------------------------------------------------------------
// Nesting check
// ---------------------------------------------------------------------------
// TinyXML parses nested elements by recursion on the caller's stack, so a
// file nested deeply enough overflows the main thread's stack inside the
// parser (about 8,000 levels did). The file is therefore walked first the
// way TinyXML 2.6 walks it, without recursion: where its elements begin and
// end depends on the same rules (what opens an element, where comments,
// declarations, character data and attribute values end, how a character
// reference or a multi-byte character is stepped over, and which encoding
// mode the document is in). Anything this walk cannot follow is refused
// like a malformed file; TinyXML would fail on it too.
namespace {
namespace nesting {

enum Mode { MODE_UNKNOWN, MODE_UTF8, MODE_LEGACY };

const unsigned char UTF8_LEAD[3] = {0xEF, 0xBB, 0xBF};
struct NamedEntity {
    const char* text;
    char value;
};
const NamedEntity NAMED_ENTITIES[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

bool is_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
}

// Bytes from 127 up count as letters, as TinyXML takes them.
bool is_alpha(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return u < 127 ? isalpha(u) != 0 : true;
}

bool is_name_char(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 127 ? isalnum(u) != 0 : true) || c == '_' || c == '-' || c == '.' || c == ':';
}

bool starts(const char* p, const char* tag)
{
    return strncmp(p, tag, strlen(tag)) == 0;
}

bool starts_nocase(const char* p, const char* tag)
{
    for (; *tag; ++p, ++tag) {
        if (!*p || tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*tag)))
            return false;
    }
    return true;
}

int utf8_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

const char* skip_space(const char* p, Mode mode)
{
    for (;;) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
        if (mode == MODE_UTF8 && u[0] == UTF8_LEAD[0] &&
            ((u[1] == UTF8_LEAD[1] && u[2] == UTF8_LEAD[2]) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
            p += 3;
        } else if (*p && is_space(*p)) {
            ++p;
        } else {
            return p;
        }
    }
}

const char* skip_name(const char* p)
{
    if (!is_alpha(*p) && *p != '_')
        return nullptr;
    while (*p && is_name_char(*p))
        ++p;
    return p;
}

// A character reference ends at the first ';' and is valid when the digits
// walked back from there reach the 'x' or '#'; null when TinyXML rejects it.
const char* skip_entity(const char* p, char* value)
{
    *value = *p;
    if (p[1] == '#' && p[2]) {
        const bool hex = p[2] == 'x';
        if (hex && !p[3])
            return nullptr;
        const char* end = strchr(p + (hex ? 3 : 2), ';');
        if (!end)
            return nullptr;
        unsigned long code = 0;
        unsigned long scale = 1;
        for (const char* q = end - 1; *q != (hex ? 'x' : '#'); --q) {
            int digit;
            if (*q >= '0' && *q <= '9')
                digit = *q - '0';
            else if (hex && *q >= 'a' && *q <= 'f')
                digit = *q - 'a' + 10;
            else if (hex && *q >= 'A' && *q <= 'F')
                digit = *q - 'A' + 10;
            else
                return nullptr;
            code += scale * static_cast<unsigned long>(digit);
            scale *= hex ? 16 : 10;
        }
        *value = code < 0x80 ? static_cast<char>(code) : '\x80';
        return end + 1;
    }
    for (const NamedEntity& entity : NAMED_ENTITIES) {
        if (starts(p, entity.text)) {
            *value = entity.value;
            return p + strlen(entity.text);
        }
    }
    return p + 1;
}

// One character of text or of an attribute value; null when TinyXML fails
// on it, or when a multi-byte character would run past the end of the file
// (TinyXML would read beyond its buffer there).
const char* skip_char(const char* p, Mode mode, char* value)
{
    int length = mode == MODE_UTF8 ? utf8_length(static_cast<unsigned char>(*p)) : 1;
    if (length == 1) {
        if (*p == '&')
            return skip_entity(p, value);
        *value = *p;
        return p + 1;
    }
    *value = '\x80';
    for (int i = 1; i < length; ++i) {
        if (!p[i])
            return nullptr;
    }
    return p + length;
}

// Text up to `end`: the position of `end`, or null.
const char* skip_text(const char* p, char end, Mode mode, char* decoded = nullptr, size_t capacity = 0)
{
    size_t n = 0;
    while (p && *p && *p != end) {
        char value;
        p = skip_char(p, mode, &value);
        if (decoded && n + 1 < capacity)
            decoded[n++] = value;
    }
    if (decoded && capacity)
        decoded[n] = '\0';
    return p && *p ? p : nullptr;
}

// An attribute up to just behind its value; the value decoded into `value`
// as far as it fits.
const char* skip_attribute(const char* p, Mode mode, char* value = nullptr, size_t capacity = 0)
{
    p = skip_name(skip_space(p, mode));
    if (!p)
        return nullptr;
    p = skip_space(p, mode);
    if (*p != '=')
        return nullptr;
    p = skip_space(p + 1, mode);
    if (*p == '\'' || *p == '"') {
        p = skip_text(p + 1, *p, mode, value, capacity);
        return p && p[1] ? p + 1 : nullptr;
    }
    while (*p && !is_space(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"')
            return nullptr;
        ++p;
    }
    return *p ? p : nullptr;
}

// The XML declaration, from behind "<?xml"; `encoding` receives its value.
const char* skip_declaration(const char* p, Mode mode, char* encoding, size_t capacity)
{
    while (*p) {
        if (*p == '>')
            return p + 1;
        p = skip_space(p, mode);
        if (!*p)
            return nullptr;
        if (starts_nocase(p, "version") || starts_nocase(p, "standalone")) {
            p = skip_attribute(p, mode);
        } else if (starts_nocase(p, "encoding")) {
            p = skip_attribute(p, mode, encoding, capacity);
        } else {
            while (*p && *p != '>' && !is_space(*p))
                ++p;
        }
        if (!p)
            return nullptr;
    }
    return nullptr;
}

// Past a node that holds no elements ('<' and what follows up to its end);
// one left open runs to the end of the text.
const char* skip_flat_node(const char* p, const char* stop)
{
    const char* end = strstr(p, stop);
    return end ? end + strlen(stop) : p + strlen(p);
}

// True when the text nests at most `limit` elements deep and the walk could
// follow it to its end.
bool check(const char* text, int32_t limit)
{
    Mode mode = MODE_UNKNOWN;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    if (u[0] == UTF8_LEAD[0] && u[1] == UTF8_LEAD[1] && u[2] == UTF8_LEAD[2])
        mode = MODE_UTF8;
    int32_t depth = 0;
    const char* p = text;
    for (;;) {
        p = skip_space(p, mode);
        if (!*p)
            return depth == 0;
        if (*p != '<') {
            // The document ends at the first text outside every element.
            if (depth == 0)
                return true;
            p = skip_text(p, '<', mode);
            if (!p || !p[1])
                return false;
            continue;
        }
        if (depth > 0 && starts(p, "</")) {
            p = skip_name(p + 2);
            if (!p)
                return false;
            p = skip_space(p, mode);
            if (*p != '>')
                return false;
            ++p;
            --depth;
            continue;
        }
        if (starts_nocase(p, "<?xml")) {
            char encoding[16] = "";
            p = skip_declaration(p + 5, mode, encoding, sizeof(encoding));
            if (!p)
                return false;
            // The first declaration outside every element settles the mode.
            if (depth == 0 && mode == MODE_UNKNOWN) {
                mode = !encoding[0] || starts_nocase(encoding, "UTF-8") || starts_nocase(encoding, "UTF8")
                           ? MODE_UTF8
                           : MODE_LEGACY;
            }
            continue;
        }
        if (starts(p, "<!--")) {
            p = skip_flat_node(p + 4, "-->");
            continue;
        }
        if (starts(p, "<![CDATA[")) {
            const char* end = strstr(p + 9, "]]>");
            if (!end || !end[3])
                return false;
            p = end + 3;
            continue;
        }
        if (!starts(p, "<!") && (is_alpha(p[1]) || p[1] == '_')) {
            p = skip_name(p + 1);
            for (;;) {
                if (!p)
                    return false;
                p = skip_space(p, mode);
                if (!*p)
                    return false;
                if (*p == '/') {
                    if (p[1] != '>')
                        return false;
                    p += 2;
                    break;
                }
                if (*p == '>') {
                    ++p;
                    if (++depth > limit)
                        return false;
                    break;
                }
                p = skip_attribute(p, mode);
            }
            continue;
        }
        // Anything else starting with '<' runs to the next '>'.
        p = skip_flat_node(p + 1, ">");
    }
}

}  // namespace nesting
}  // namespace

// The file's text as TinyXML parses it: up to its first NUL byte, with CR LF
// and lone CR turned into LF.
static bool read_parser_text(std::string* text)
{
    FILE* fp = std::fopen(CONFIG_FILE_NAME, "rb");
    if (!fp)
        return false;
    std::string raw;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), fp)) > 0)
        raw.append(chunk, n);
    std::fclose(fp);
    text->clear();
    text->reserve(raw.size());
    for (size_t i = 0; i < raw.size() && raw[i] != '\0'; ++i) {
        if (raw[i] == '\r') {
            text->push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        } else {
            text->push_back(raw[i]);
        }
    }
    return true;
}

// Loads the document unless the file is nested deeper than the parser can
// safely take; such a file fails like a malformed one. The text checked is
// the text parsed: the file is read once, so it cannot change in between.
static bool load_document(TiXmlDocument* doc)
{
    std::string text;
    if (!read_parser_text(&text) || !nesting::check(text.c_str(), MAX_NESTING))
        return false;
    // Parsing adds to the document; a reload starts from an empty one.
    doc->Clear();
    doc->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !doc->Error();
}

// ---------------------------------------------------------------------------
// Writing: temp file beside the real one, flushed to disk, then swapped in
// ---------------------------------------------------------------------------
// Replacing the file through a rename would also replace one the user made
// read-only; such a file is theirs to keep.
static bool file_read_only()
{
    DWORD attributes = GetFileAttributesA(CONFIG_FILE_NAME);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

static bool save_document_safely(const TiXmlDocument& doc)
{
    if (file_read_only())
        return false;
    FILE* fp = std::fopen(CONFIG_TEMP_NAME, "w");
    if (!fp)
        return false;
    bool ok = doc.SaveFile(fp);
    ok = std::fflush(fp) == 0 && ok;
    ok = _commit(_fileno(fp)) == 0 && ok;
    ok = std::fclose(fp) == 0 && ok;
    if (ok)
        ok = MoveFileExA(CONFIG_TEMP_NAME, CONFIG_FILE_NAME, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok)
        DeleteFileA(CONFIG_TEMP_NAME);
    return ok;
}

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------
bool config_open()
{
    g_config_doc = new TiXmlDocument(CONFIG_FILE_NAME);
    if (load_document(g_config_doc))
        return true;
    delete g_config_doc;
    g_config_doc = nullptr;
    return false;
}

bool config_reload()
{
    if (!g_config_doc || !load_document(g_config_doc))
        return false;
    config_read_values();
    return true;
}

void config_read_values()
{
    if (!g_config_doc || !g_config_doc->FirstChild("config"))
        return;
    ClientConfig& c = g_config_record;
    bool write_back = false;

    if (const TiXmlElement* window = config_element("window")) {
        read_int(window, "x", &c.x);
        read_int(window, "y", &c.y);
        read_int(window, "restype", &c.restype);
        read_int(window, "cleartype", &c.cleartype);
        if (c.restype < 0 || c.restype >= RESTYPE_COUNT) {
            c.restype = RESTYPE_FALLBACK;
            write_back = true;
        }
        c.width = restype_sizes[c.restype].width;
        c.height = restype_sizes[c.restype].height;
    }
    if (const TiXmlElement* output = config_element("output"))
        read_int(output, "fullscreen", &c.fullscreen);
    if (const TiXmlElement* input = config_element("input")) {
        read_int(input, "kbd", &c.kbd);
        read_int(input, "mouse", &c.mouse);
        read_int(input, "joystick", &c.joystick);
    }
    // Without a usable factor (and without the element at all) mouse motion
    // passes unscaled; a factor of 0 would silently drop it.
    c.mouse_sensitivity = NEUTRAL_SENSITIVITY;
    if (const TiXmlElement* sensitive = config_element("sensitive")) {
        double value = 0.0;
        sensitive->QueryDoubleAttribute("mouse", &value);
        float f = static_cast<float>(value);
        if (f > 0.0f)
            c.mouse_sensitivity = f;
    }
    if (const TiXmlElement* server = config_element("server")) {
        if (const char* ip = server->Attribute("ip")) {
            size_t len = std::strlen(ip);
            if (len < SERVER_IP_CAPACITY)
                std::memcpy(c.server_ip, ip, len + 1);
        }
    }
    if (write_back) {
        config_store_values();
        save_document_safely(*g_config_doc);
    }
}

void config_store_values()
{
    if (!g_config_doc || !g_config_doc->FirstChild("config"))
        return;
    const ClientConfig& c = g_config_record;
    if (TiXmlElement* window = config_element("window")) {
        window->SetAttribute("x", c.x);
        window->SetAttribute("y", c.y);
        window->SetAttribute("restype", c.restype);
        window->SetAttribute("cleartype", c.cleartype);
    }
    if (TiXmlElement* output = config_element("output"))
        output->SetAttribute("fullscreen", c.fullscreen);
    if (TiXmlElement* input = config_element("input")) {
        input->SetAttribute("kbd", c.kbd);
        input->SetAttribute("mouse", c.mouse);
        input->SetAttribute("joystick", c.joystick);
    }
    if (TiXmlElement* sensitive = config_element("sensitive"))
        sensitive->SetDoubleAttribute("mouse", static_cast<double>(c.mouse_sensitivity));
    if (TiXmlElement* server = config_element("server")) {
        // The record's field is always terminated, but never trust that when
        // handing it to a C string API.
        char ip[SERVER_IP_CAPACITY];
        std::memcpy(ip, c.server_ip, SERVER_IP_CAPACITY);
        ip[SERVER_IP_CAPACITY - 1] = '\0';
        server->SetAttribute("ip", ip);
    }
}

bool config_save()
{
    if (!g_config_doc)
        return false;
    // Without the `config` element the file was read for (TinyXML stops at
    // a document type declaration, for one) the document holds none of the
    // user's settings, and writing it back would lose them: there is nothing
    // to save, and the file stays as it is.
    if (!g_config_doc->FirstChild("config"))
        return true;
    config_store_values();
    return save_document_safely(*g_config_doc);
}

void config_close()
{
    delete g_config_doc;
    g_config_doc = nullptr;
}

ClientConfig* config_get()
{
    return g_config_doc ? &g_config_record : nullptr;
}

bool config_write_default_file()
{
    FILE* fp = std::fopen(CONFIG_FILE_NAME, "wb");
    if (!fp)
        return false;
    const size_t len = sizeof(default_config_text) - 1;
    size_t written = std::fwrite(default_config_text, 1, len, fp);
    bool closed = std::fclose(fp) == 0;
    return written == len && closed;
}

ClientConfig* config_open_or_create()
{
    if (g_config_doc)
        return nullptr;
    if (_access(CONFIG_FILE_NAME, 0) != 0 && !config_write_default_file())
        return nullptr;
    if (!config_open())
        return nullptr;
    return &g_config_record;
}
