#include "app/config.h"

#include <windows.h>
#include <io.h>
#include <cstdio>
#include <cstring>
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
// Writing: temp file beside the real one, flushed to disk, then swapped in
// ---------------------------------------------------------------------------
static bool save_document_safely(const TiXmlDocument& doc)
{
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
    if (g_config_doc->LoadFile(TIXML_DEFAULT_ENCODING))
        return true;
    delete g_config_doc;
    g_config_doc = nullptr;
    return false;
}

bool config_reload()
{
    if (!g_config_doc || !g_config_doc->LoadFile(TIXML_DEFAULT_ENCODING))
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
