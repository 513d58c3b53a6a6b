#include "app_config.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "framework/semver.hpp"
#include "framework/url.hpp"

namespace tarvo::gen_context {

using json = nlohmann::ordered_json;

namespace {

// Thrown inside the reader only; read_app_config turns it into its error.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// "min-width" and "disable_input_accessory_view" name the same fields as
// "minWidth" and "disableInputAccessoryView".
std::string camel_key(const std::string& key) {
    std::string out;
    bool up = false;
    for (char c : key) {
        if (c == '-' || c == '_') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        up = false;
    }
    return out;
}

class Reader {
  public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& field, const std::string& why) const {
        throw ConfigError(file_ + ": " + field + ": " + why);
    }

    using Handler = std::function<void(const json&, const std::string&)>;

    // Calls the handler of every key of `object`; unknown keys, and a key
    // given twice under its two spellings, fail.
    void fields(const json& object, const std::string& path,
                const std::map<std::string, Handler>& handlers, bool hyphen_forms = false) const {
        if (!object.is_object()) fail(path.empty() ? "(whole file)" : path, "expected an object");
        std::map<std::string, std::string> seen;
        for (const auto& [key, value] : object.items()) {
            const std::string name = hyphen_forms ? camel_key(key) : key;
            const std::string field = path.empty() ? key : path + "." + key;
            auto it = handlers.find(name);
            if (it == handlers.end()) fail(field, "unknown field");
            if (auto [at, fresh] = seen.emplace(name, key); !fresh)
                fail(field, "the same field as " + path + "." + at->second);
            it->second(value, field);
        }
    }

    bool boolean(const json& v, const std::string& field) const {
        if (!v.is_boolean()) fail(field, "expected true or false, found " + v.dump());
        return v.get<bool>();
    }

    std::string text(const json& v, const std::string& field, bool may_be_empty = false) const {
        if (!v.is_string()) fail(field, "expected a text, found " + v.dump());
        std::string s = v.get<std::string>();
        if (s.empty() && !may_be_empty) fail(field, "must not be empty");
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7f) fail(field, "must not hold control characters");
        return s;
    }

    // A size or position in logical pixels.
    double number(const json& v, const std::string& field, bool positive) const {
        if (!v.is_number()) fail(field, "expected a number, found " + v.dump());
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 1e6) fail(field, "out of range: " + v.dump());
        if (positive && d <= 0) fail(field, "must be greater than 0, found " + v.dump());
        return d;
    }

    std::uint32_t unsigned32(const json& v, const std::string& field) const {
        if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
            v.get<std::int64_t>() > 0xffffffffLL)
            fail(field, "expected a whole number from 0 to 4294967295, found " + v.dump());
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }

    framework::Url url(const std::string& text, const std::string& field,
                       std::initializer_list<std::string_view> schemes) const {
        auto parsed = framework::parse_absolute_url(text);
        if (!parsed)
            fail(field, "not an absolute address (" +
                            std::string(framework::url_parse_error_name(parsed.error())) +
                            "): " + text);
        if (std::find(schemes.begin(), schemes.end(), parsed->scheme) == schemes.end()) {
            std::string list;
            for (auto s : schemes) list += (list.empty() ? "" : " or ") + std::string(s);
            fail(field, "the address must use " + list + ": " + text);
        }
        return *parsed;
    }

    // A field this system has nothing to carry out with: only its declared
    // default is accepted.
    Handler fixed(json expected, std::string why) const {
        return [this, expected = std::move(expected), why = std::move(why)](
                   const json& v, const std::string& field) {
            bool same = v == expected;
            if (!same && expected.is_string() && v.is_string())
                same = lower(v.get<std::string>()) == lower(expected.get<std::string>());
            if (!same)
                fail(field, v.dump() + " has no counterpart on this system (" + why +
                                "); leave it " +
                                (expected.is_null() ? std::string("out") : expected.dump()));
        };
    }

  private:
    std::string file_;
};

std::array<std::uint8_t, 4> colour(const Reader& r, const json& v, const std::string& field) {
    const std::string expected =
        "expected \"#rrggbb\", \"#rrggbbaa\" or [red, green, blue(, alpha)] from 0 to 255";
    std::array<std::uint8_t, 4> c{0, 0, 0, 255};
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if ((s.size() != 7 && s.size() != 9) || s[0] != '#' ||
            !std::all_of(s.begin() + 1, s.end(),
                         [](unsigned char ch) { return std::isxdigit(ch); }))
            r.fail(field, expected);
        for (std::size_t i = 0; i < (s.size() - 1) / 2; ++i)
            c[i] = static_cast<std::uint8_t>(std::stoul(s.substr(1 + 2 * i, 2), nullptr, 16));
        return c;
    }
    if (!v.is_array() || v.size() < 3 || v.size() > 4) r.fail(field, expected);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_number_integer() || v[i].get<std::int64_t>() < 0 ||
            v[i].get<std::int64_t>() > 255)
            r.fail(field, expected);
        c[i] = static_cast<std::uint8_t>(v[i].get<std::int64_t>());
    }
    return c;
}

// A policy as one text, or as directive names with their sources.
std::optional<std::string> content_policy(const Reader& r, const json& v,
                                          const std::string& field) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string()) return r.text(v, field);
    if (!v.is_object() || v.empty())
        r.fail(field, "expected a policy text or an object of directives");
    std::string out;
    for (const auto& [directive, sources] : v.items()) {
        const std::string name = field + "." + directive;
        if (directive.empty() ||
            !std::all_of(directive.begin(), directive.end(),
                         [](unsigned char c) { return std::islower(c) || c == '-'; }))
            r.fail(name, "not a directive name");
        std::string list;
        if (sources.is_string()) {
            list = r.text(sources, name, true);
        } else if (sources.is_array()) {
            for (const auto& s : sources) list += (list.empty() ? "" : " ") + r.text(s, name);
        } else {
            r.fail(name, "expected a text or a list of sources");
        }
        if (list.find(';') != std::string::npos) r.fail(name, "a source must not hold \";\"");
        out += (out.empty() ? "" : "; ") + directive + (list.empty() ? "" : " " + list);
    }
    return out;
}

// Headers a served asset may carry besides those the serving sets itself.
constexpr std::string_view EXTRA_HEADER_NAMES[] = {
    "Access-Control-Allow-Credentials",
    "Access-Control-Allow-Headers",
    "Access-Control-Allow-Methods",
    "Access-Control-Expose-Headers",
    "Access-Control-Max-Age",
    "Cache-Control",
    "Cross-Origin-Embedder-Policy",
    "Cross-Origin-Opener-Policy",
    "Cross-Origin-Resource-Policy",
    "Permissions-Policy",
    "Referrer-Policy",
    "Service-Worker-Allowed",
    "Timing-Allow-Origin",
    "X-Content-Type-Options",
    "X-Frame-Options",
};

// One reader per type of the declaration's fields; `name` is the field's
// name, for the few rules that differ between fields of one type.
void read_value(const Reader& r, const json& v, const std::string& f, std::string_view,
                bool& into) {
    into = r.boolean(v, f);
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view name,
                double& into) {
    // Positions may be anywhere; sizes must be positive.
    into = r.number(v, f, name != "x" && name != "y");
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view name,
                std::string& into) {
    into = r.text(v, f, name == "title");
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view,
                framework::WindowUrl& into) {
    const std::string text = r.text(v, f);
    if (text.find("://") != std::string::npos) {
        into = framework::WindowUrl::external(r.url(text, f, {"https", "http"}));
    } else {
        if (text.starts_with('/'))
            r.fail(f, "a path at the app-local origin is written without a leading \"/\"");
        into = framework::WindowUrl::local(text);
    }
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view,
                framework::Url& into) {
    // The one address field is the proxy's.
    into = r.url(r.text(v, f), f, {"http", "https", "socks", "socks4", "socks5"});
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view,
                framework::WindowTheme& into) {
    const std::string t = v.is_string() ? lower(v.get<std::string>()) : "";
    if (t != "light" && t != "dark") r.fail(f, "expected \"light\" or \"dark\", found " + v.dump());
    into = t == "dark" ? framework::WindowTheme::Dark : framework::WindowTheme::Light;
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view,
                framework::PreventOverflow& into) {
    if (v.is_boolean()) {
        into = v.get<bool>();
        return;
    }
    if (!v.is_object() || !v.contains("width") || !v.contains("height") || v.size() != 2)
        r.fail(f, "expected true, false or a margin {\"width\": W, \"height\": H}");
    into = framework::OverflowMargin{r.unsigned32(v["width"], f + ".width"),
                                     r.unsigned32(v["height"], f + ".height")};
}

void read_value(const Reader& r, const json& v, const std::string& f, std::string_view,
                framework::Rgba8& into) {
    const auto c = colour(r, v, f);
    into = {c[0], c[1], c[2], c[3]};
}

template <class T>
void read_value(const Reader& r, const json& v, const std::string& f, std::string_view name,
                std::optional<T>& into) {
    if (v.is_null()) {
        into.reset();
        return;
    }
    T value{};
    read_value(r, v, f, name, value);
    into = std::move(value);
}

void read_window(const Reader& r, const json& doc, framework::WindowDeclaration& w) {
    std::map<std::string, Reader::Handler> handlers;
    framework::for_each_window_field(w, [&](std::string_view name, auto& field) {
        handlers.emplace(camel_key(std::string(name)),
                         [&r, &field, name](const json& v, const std::string& f) {
                             read_value(r, v, f, name, field);
                         });
    });
    // Fields of the framework's declaration with nothing to carry them out
    // here: only their declared default is accepted.
    const std::string macos = "a title-bar or window feature of macOS";
    const std::string other_web_view = "it applies to another system's web view";
    handlers.insert({
        {"contentProtected", r.fixed(false, "X11 cannot keep a window out of screen captures")},
        {"windowClassname", r.fixed(nullptr, "it names a window class of another window system")},
        {"titleBarStyle", r.fixed("visible", macos)},
        {"trafficLightPosition", r.fixed(nullptr, macos)},
        {"hiddenTitle", r.fixed(false, macos)},
        {"acceptFirstMouse", r.fixed(false, macos)},
        {"tabbingIdentifier", r.fixed(nullptr, macos)},
        {"additionalBrowserArgs", r.fixed(nullptr, other_web_view)},
        {"windowEffects", r.fixed(nullptr, "windows here have no system backdrop effects")},
        {"parent",
         r.fixed(nullptr,
                 "window `main` is the only declared window, so there is no parent to name")},
        {"browserExtensionsEnabled", r.fixed(false, other_web_view)},
        {"useHttpsScheme", r.fixed(false, other_web_view)},
        {"backgroundThrottling",
         r.fixed(nullptr, "the web view here offers no control over throttling")},
        {"allowLinkPreview", r.fixed(true, "a trackpad and touch feature of other systems")},
        {"disableInputAccessoryView", r.fixed(false, "a touch keyboard feature of other systems")},
    });
    r.fields(doc, "window", handlers, true);

    // The shell finds its one window by this label and expects it made at
    // start; without it every start would end with "main window not found".
    if (w.label != "main")
        r.fail("window.label",
               "the shell needs window \"main\" at start, found \"" + w.label + "\"");
    if (!w.create)
        r.fail("window.create",
               "window \"main\" must be made at start, which the shell needs; leave it true");

    // What no single field can tell.
    if (w.x.has_value() != w.y.has_value())
        r.fail(w.x ? "window.x" : "window.y", "x and y are given together or not at all");
    if (w.center && w.x) r.fail("window.center", "a centred window takes no x and y");
    auto bounds = [&](const std::optional<double>& min, const std::optional<double>& max,
                      double size, const std::string& side) {
        if (min && max && *min > *max) r.fail("window.min" + side, "larger than window.max" + side);
        if (min && size < *min) r.fail("window." + lower(side), "smaller than window.min" + side);
        if (max && size > *max) r.fail("window." + lower(side), "larger than window.max" + side);
    };
    bounds(w.min_width, w.max_width, w.width, "Width");
    bounds(w.min_height, w.max_height, w.height, "Height");
    if (w.always_on_top && w.always_on_bottom)
        r.fail("window.alwaysOnTop", "contradicts window.alwaysOnBottom");
}

void read_security(const Reader& r, const json& doc, SecurityConfig& s) {
    const std::map<std::string, Reader::Handler> handlers = {
        {"contentPolicy",
         [&](const json& v, const std::string& f) { s.content_policy = content_policy(r, v, f); }},
        {"devContentPolicy",
         [&](const json& v, const std::string& f) {
             s.dev_content_policy = content_policy(r, v, f);
         }},
        {"freezePrototype",
         [&](const json& v, const std::string& f) { s.freeze_prototype = r.boolean(v, f); }},
        {"policyEditsDisabled",
         [&](const json& v, const std::string& f) {
             s.policy_edits_disabled = false;
             s.policy_edits_disabled_for.clear();
             if (v.is_boolean()) {
                 s.policy_edits_disabled = v.get<bool>();
                 return;
             }
             if (!v.is_array()) r.fail(f, "expected true, false or a list of directive names");
             for (const auto& d : v) s.policy_edits_disabled_for.push_back(r.text(d, f));
         }},
        {"assetProtocol",
         [&](const json& v, const std::string& f) {
             r.fields(
                 v, f,
                 {
                     {"enabled", r.fixed(false, "this framework serves no local files to pages")},
                     {"scope",
                      [&](const json& scope, const std::string& sf) {
                          if (!scope.is_array() || !scope.empty())
                              r.fixed(json::array(), "with the protocol off, no path is served")(
                                  scope, sf);
                      }},
                 });
         }},
        {"pattern",
         [&](const json& v, const std::string& f) {
             const json use = v.is_object() && v.contains("use") ? v["use"] : v;
             if (v.is_object() && v.size() != 1)
                 r.fail(f, "only {\"use\": \"brownfield\"} is provided");
             r.fixed("brownfield", "this framework has no isolation frame")(use, f);
         }},
        {"inlineCapabilities",
         [&](const json& v, const std::string& f) {
             if (!v.is_array() || !v.empty())
                 r.fail(f, "grants are written in config/grants.json; leave this []");
         }},
        {"extraHeaders",
         [&](const json& v, const std::string& f) {
             if (v.is_null()) return s.extra_headers.reset();
             if (!v.is_object()) r.fail(f, "expected an object of header names and values");
             s.extra_headers.emplace();
             for (const auto& [name, value] : v.items()) {
                 const std::string field = f + "." + name;
                 auto known = std::find_if(
                     std::begin(EXTRA_HEADER_NAMES), std::end(EXTRA_HEADER_NAMES),
                     [&](std::string_view n) { return lower(std::string(n)) == lower(name); });
                 if (known == std::end(EXTRA_HEADER_NAMES))
                     r.fail(field,
                            "not a header served assets may carry here (the serving sets "
                            "Content-Type, "
                            "Content-Security-Policy and Access-Control-Allow-Origin itself)");
                 std::string text;
                 if (value.is_array()) {
                     for (const auto& part : value)
                         text += (text.empty() ? "" : ", ") + r.text(part, field);
                 } else {
                     text = r.text(value, field);
                 }
                 s.extra_headers->emplace_back(std::string(*known), text);
             }
         }},
    };
    r.fields(doc, "security", handlers);
}

}  // namespace

std::expected<AppConfig, std::string> read_app_config(const json& doc, const std::string& file,
                                                      const std::string& platform_origin) try {
    const Reader r(file);
    AppConfig c;
    bool identity = false, window = false, build = false, updater = false;
    std::string endpoint_path;
    r.fields(
        doc, "",
        {
            {"identity",
             [&](const json& v, const std::string& f) {
                 identity = true;
                 bool has_version = false;
                 r.fields(
                     v, f,
                     {
                         {"productName",
                          [&](const json& x, const std::string& g) {
                              c.product_name = r.text(x, g);
                          }},
                         {"version",
                          [&](const json& x, const std::string& g) {
                              c.version = r.text(x, g);
                              has_version = true;
                              if (auto parsed = framework::SemVer::parse(c.version); !parsed)
                                  r.fail(g, "not a semantic version (" + parsed.error() +
                                                "): " + c.version);
                          }},
                         {"identifier",
                          [&](const json& x, const std::string& g) {
                              c.identifier = r.text(x, g);
                              // It names the single-instance socket and the log folder.
                              if (!std::all_of(c.identifier.begin(), c.identifier.end(),
                                               [](unsigned char ch) {
                                                   return std::isalnum(ch) || ch == '-' ||
                                                          ch == '.';
                                               }) ||
                                  c.identifier.front() == '.' || c.identifier.back() == '.')
                                  r.fail(g,
                                         "a reverse-domain name of letters, digits, \"-\" and "
                                         "\".\": " +
                                             c.identifier);
                          }},
                         {"packageName",
                          [&](const json& x, const std::string& g) {
                              c.package_name = r.text(x, g);
                          }},
                         {"authors", [&](const json& x,
                                         const std::string& g) { c.authors = r.text(x, g, true); }},
                         {"description",
                          [&](const json& x, const std::string& g) {
                              c.description = r.text(x, g, true);
                          }},
                     });
                 if (c.product_name.empty() || !has_version || c.identifier.empty() ||
                     c.package_name.empty())
                     r.fail(f, "productName, version, identifier and packageName are required");
             }},
            {"window",
             [&](const json& v, const std::string&) {
                 window = true;
                 read_window(r, v, c.window);
             }},
            {"security",
             [&](const json& v, const std::string&) { read_security(r, v, c.security); }},
            {"build",
             [&](const json& v, const std::string& f) {
                 build = true;
                 r.fields(v, f,
                          {
                              {"devUrl",
                               [&](const json& x, const std::string& g) {
                                   c.dev_url = r.text(x, g);
                                   r.url(c.dev_url, g, {"http", "https"});
                               }},
                              {"frontendDist",
                               [&](const json& x, const std::string& g) {
                                   c.frontend_dist = r.text(x, g);
                               }},
                              {"iconFiles",
                               [&](const json& x, const std::string& g) {
                                   if (!x.is_array() || x.empty())
                                       r.fail(g, "expected a list of icon files");
                                   for (const auto& i : x) c.icon_files.push_back(r.text(i, g));
                                   if (!c.icon_files.front().ends_with("32x32.png"))
                                       r.fail(g,
                                              "the first file is the 32x32 PNG the window icon is "
                                              "taken from");
                               }},
                          });
                 if (c.dev_url.empty() || c.frontend_dist.empty() || c.icon_files.empty())
                     r.fail(f, "devUrl, frontendDist and iconFiles are required");
             }},
            {"updater",
             [&](const json& v, const std::string& f) {
                 updater = true;
                 r.fields(v, f, {{"endpointPath", [&](const json& x, const std::string& g) {
                                      endpoint_path = r.text(x, g);
                                      if (!endpoint_path.starts_with('/'))
                                          r.fail(g, "a path beginning with \"/\"");
                                  }}});
                 if (endpoint_path.empty()) r.fail(f, "endpointPath is required");
             }},
        });
    if (!identity || !window || !build || !updater)
        r.fail(!identity ? "identity"
               : !window ? "window"
               : !build  ? "build"
                         : "updater",
               "section missing");
    // The updater refuses any endpoint but an absolute https address at start.
    c.update_endpoint = platform_origin + endpoint_path;
    r.url(c.update_endpoint, "updater.endpointPath", {"https"});
    return c;
} catch (const ConfigError& e) {
    return std::unexpected(std::string(e.what()));
}

std::string cpp_text(const std::string& s) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out << '\\' << c;
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out << buf;
        } else
            out << c;
    }
    out << "\"sv";
    return out.str();
}

namespace {

std::string cpp_flag(bool b) { return b ? "true" : "false"; }

std::string cpp_number(double d) {
    std::ostringstream out;
    out.precision(17);
    out << d;
    std::string s = out.str();
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

template <class T, class F>
std::string cpp_optional(const std::optional<T>& v, F&& f) {
    return v ? f(*v) : "std::nullopt";
}

// One writer per type of the declaration's fields: a C++ expression of the
// field's type.
std::string cpp_value(bool b) { return cpp_flag(b); }
std::string cpp_value(double d) { return cpp_number(d); }
std::string cpp_value(const std::string& s) { return "std::string{" + cpp_text(s) + "}"; }

std::string cpp_value(const framework::Url& u) {
    return "Url{" + cpp_value(u.href) + ", " + cpp_value(u.scheme) + ", " + cpp_value(u.host) +
           ", " +
           (u.port ? "std::optional<int>{" + std::to_string(*u.port) + "}"
                   : std::string("std::nullopt")) +
           ", " + cpp_value(u.path) + ", " + cpp_value(u.query) + "}";
}

std::string cpp_value(const framework::WindowUrl& u) {
    return u.kind == framework::WindowUrl::Kind::Local
               ? "WindowUrl::local(" + cpp_value(u.path) + ")"
               : "WindowUrl::external(" + cpp_value(*u.url) + ")";
}

std::string cpp_value(framework::WindowTheme t) {
    return t == framework::WindowTheme::Dark ? "WindowTheme::Dark" : "WindowTheme::Light";
}

std::string cpp_value(const framework::PreventOverflow& p) {
    if (const auto* margin = std::get_if<framework::OverflowMargin>(&p))
        return "PreventOverflow{OverflowMargin{" + std::to_string(margin->first) + "u, " +
               std::to_string(margin->second) + "u}}";
    return "PreventOverflow{" + cpp_flag(std::get<bool>(p)) + "}";
}

std::string cpp_value(const framework::Rgba8& c) {
    return "Rgba8{" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " +
           std::to_string(c.b) + ", " + std::to_string(c.a) + "}";
}

template <class T>
std::string cpp_value(const std::optional<T>& v) {
    return v ? cpp_value(*v) : "std::nullopt";
}

}  // namespace

std::string emit_app_config(const AppConfig& c) {
    std::ostringstream out;
    auto str = [&](const char* name, const std::string& value) {
        out << "const std::string_view " << name << " = " << cpp_text(value) << ";\n";
    };
    str("PRODUCT_NAME", c.product_name);
    str("VERSION", c.version);
    str("IDENTIFIER", c.identifier);
    str("PACKAGE_NAME", c.package_name);
    str("AUTHORS", c.authors);
    str("DESCRIPTION", c.description);
    str("DEV_URL", c.dev_url);
    str("FRONTEND_DIST", c.frontend_dist);
    out << "static const std::string_view ICON_FILE_LIST[] = {";
    for (const auto& f : c.icon_files) out << cpp_text(f) << ", ";
    out << "};\nconst std::span<const std::string_view> ICON_FILES{ICON_FILE_LIST};\n";
    str("UPDATE_ENDPOINT", c.update_endpoint);

    const auto& s = c.security;
    auto text = [](const std::string& t) { return cpp_text(t); };
    out << "\nstatic const std::string_view POLICY_EDITS_DISABLED_FOR[] = {";
    for (const auto& d : s.policy_edits_disabled_for) out << cpp_text(d) << ", ";
    out << "\"\"sv};\nstatic const HeaderConstant EXTRA_HEADERS[] = {";
    if (s.extra_headers)
        for (const auto& [name, value] : *s.extra_headers)
            out << "{" << cpp_text(name) << ", " << cpp_text(value) << "}, ";
    out << "{}};\n"
        << "const SecurityConstants SECURITY{\n"
        << "    .content_policy = " << cpp_optional(s.content_policy, text) << ",\n"
        << "    .dev_content_policy = " << cpp_optional(s.dev_content_policy, text) << ",\n"
        << "    .freeze_prototype = " << cpp_flag(s.freeze_prototype) << ",\n"
        << "    .policy_edits_disabled = " << cpp_flag(s.policy_edits_disabled) << ",\n"
        << "    .policy_edits_disabled_for = {POLICY_EDITS_DISABLED_FOR, "
        << s.policy_edits_disabled_for.size() << "},\n"
        << "    .has_extra_headers = " << cpp_flag(s.extra_headers.has_value()) << ",\n"
        << "    .extra_headers = {EXTRA_HEADERS, "
        << (s.extra_headers ? s.extra_headers->size() : 0) << "},\n"
        << "};\n";
    return out.str();
}

std::string emit_main_window(const framework::WindowDeclaration& w) {
    std::ostringstream out;
    out << "// Generated by tools/gen_context from config/app.json. Do not edit.\n"
        << "#include \"context/main_window.hpp\"\n\nnamespace tarvo::context::generated {\n\n"
        << "using namespace std::string_view_literals;\nusing namespace tarvo::framework;\n\n"
        << "WindowDeclaration main_window() {\n    return {\n";
    framework::for_each_window_field(w, [&](std::string_view name, const auto& field) {
        out << "        ." << name << " = " << cpp_value(field) << ",\n";
    });
    out << "    };\n}\n\n}  // namespace tarvo::context::generated\n";
    return out.str();
}

}  // namespace tarvo::gen_context
