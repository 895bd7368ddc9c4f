/*
 * Turns URL text into a Url with a state machine that reads the cleaned input one character at a
 * time. parse_url trims the input and strips tabs and line breaks, then Parser::run feeds each
 * position, and finally the end, to step, where the current State decides what to buffer, which
 * part of url_ to fill, and whether to move back so the next state re-reads a character. Hosts go
 * through parse_host, which yields a bracketed IPv6 address, an opaque host for non-special
 * schemes, or a domain mapped to ASCII with ICU and read as IPv4 when its last label is numeric.
 * Input without a scheme fails, since no base URL is taken. The remaining functions serialize
 * hosts, paths and a debug form, and cut a password out of raw text.
 */
#include "core/url.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <utility>

#include "core/debug_format.hpp"
#include "core/percent_encoding.hpp"

namespace holvex::core {

namespace {

// What reading past the end gives; the parser tells the end from a NUL in the
// input by position, never by this value.
constexpr char eof = '\0';

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// ASCII-only and locale-independent, so bytes of non-ASCII characters pass through unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}
// Precondition: the caller has already checked is_hex; any other character gives a meaningless
// value.
int hex_value(char c) {
    return is_digit(c) ? c - '0' : lower(c) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes treat "\" like "/", require a non-empty host (file excepted, since it has its
// own states), parse hosts as domains rather than opaque text, and always get a segmented path.
bool special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Percent-encode sets, as predicates over one byte (bytes of non-ASCII
// characters are always encoded).
bool in_c0_control_set(unsigned char c) {
    // DEL counts as a control here, and space is not encoded, so an opaque path keeps its spaces.
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
    return in_query_set(c) || c == '\'';
}
// Each set extends a smaller one: the path set is the query set plus "?", backtick and braces, and
// the userinfo set builds on the path set.
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    // The range "[" through "^" covers "[", "\", "]" and "^".
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

// Applied to opaque hosts as written; "%" is not forbidden, so percent escapes pass through.
bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// Checked after percent-decoding and ASCII mapping, so a host written as "a%2Fb" decodes to "a/b"
// and is rejected.
bool is_forbidden_domain_code_point(char c) {
    const auto u = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Returns at least one part: empty input gives one empty part, and "a." gives "a" and "". The
// views point into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// An IPv4 number: decimal, 0x hex or 0 octal; nullopt when it is none.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    // An empty part, as in "1..2", is no number.
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        radix = 16;
        in.remove_prefix(2);
    } else if (in.size() >= 2 && in[0] == '0') {
        radix = 8;
        in.remove_prefix(1);
    }
    // Only a bare "0x" or "0X" reaches this point, and it counts as zero.
    if (in.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : in) {
        int digit;
        if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        else if (is_digit(c) && c - '0' < radix)
            digit = c - '0';
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // The cap is above 2^32, the largest limit parse_ipv4 compares against, and it keeps long
        // digit strings from wrapping the 64-bit value.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: only "too big" matters
    }
    return value;
}

// Decides whether a domain must be read as IPv4, ignoring one trailing empty label. "example.com"
// gives false; "a.0x1f" gives true and later fails as an IPv4 address.
bool ends_in_a_number(std::string_view in) {
    auto parts = split(in, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    // Tested first so that a digit run parse_ipv4_number rejects, such as "09" read as octal,
    // still counts and fails later as an invalid IPv4 address rather than passing as a domain.
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view in) {
    auto parts = split(in, '.');
    // One trailing dot is allowed, so "1.2.3.4." is accepted.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // With n numbers, the last must be below 2^(8*(5-n)): 256 for four numbers, 2^32 for one.
    const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// Parses the text between the brackets into eight 16-bit pieces. compress records the piece index
// where "::" appeared; the pieces written after it are moved to the end afterwards.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : eof; };
    // A leading colon must be doubled; "::1" leaves compress and piece at 1.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        // A colon at the start of a group follows the separator colon already consumed, so this is
        // a "::"; a second one is rejected.
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && p < in.size() && is_hex(at(p))) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
            ++p;
            ++length;
        }
        // A dot after digits means those digits began a dotted IPv4 tail, so p rewinds to re-read
        // them as decimal. The tail fills two pieces, so it must start at piece 6 or earlier.
        if (at(p) == '.' && p < in.size()) {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < in.size()) {
                std::optional<std::uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (p >= in.size() || !is_digit(at(p))) return std::nullopt;
                while (p < in.size() && is_digit(at(p))) {
                    const auto number = static_cast<std::uint32_t>(at(p) - '0');
                    // A number that starts with 0 may not have more digits, so "01" is rejected
                    // while "0" is accepted.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A group must be followed by a colon or the end; a trailing single colon, as in "1:", is
        // rejected.
        if (at(p) == ':' && p < in.size()) {
            ++p;
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces after "::" to the end of the array, last first. For "::1", piece ends at 2
    // and compress at 1, so one swap moves the 1 from piece 1 to piece 7.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// UTS #46 processing as URLs ask for it: non-transitional, bidi and joiner
// checks on, STD3 rules, hyphen and DNS length checks off.
std::optional<std::string> uts46_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    // The converter is created on first use and shared by every later call; if it is null, every
    // call returns nullopt.
    static UIDNA* const idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (!idna || U_FAILURE(status)) return std::nullopt;
    // Empty labels are tolerated too; any error bit outside this mask rejects the domain.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // A first guess of four output bytes per input byte plus 64; on overflow, ICU reports the
    // needed length and the second attempt uses that exact size.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        const auto length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    // Reached only if the resized buffer overflows again.
    return std::nullopt;
}

// Pure-ASCII domains with no label starting "xn--", in any case, are only lowercased. The others
// go through ICU, which also validates existing punycode labels. An empty result is an error.
std::variant<std::string, UrlError> domain_to_ascii(const std::string& domain) {
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const auto labels = split(domain, '.');
    const bool punycode = std::any_of(labels.begin(), labels.end(), [](std::string_view l) {
        return l.size() >= 4 && lowered(l.substr(0, 4)) == "xn--";
    });
    std::string result;
    if (ascii && !punycode) {
        result = lowered(domain);
    } else {
        auto mapped = uts46_to_ascii(domain);
        if (!mapped) return UrlError::IdnaError;
        result = std::move(*mapped);
    }
    if (result.empty()) return UrlError::IdnaError;
    return result;
}

std::variant<UrlHost, UrlError> parse_host(std::string_view in, bool opaque) {
    UrlHost host;
    // Brackets mean IPv6 and skip every other host check; "[]" fails because zero pieces were
    // written.
    if (in.starts_with('[')) {
        if (!in.ends_with(']') || in.size() < 2) return UrlError::InvalidIpv6Address;
        auto address = parse_ipv6(in.substr(1, in.size() - 2));
        if (!address) return UrlError::InvalidIpv6Address;
        host.kind = UrlHost::Kind::Ipv6;
        host.ipv6 = *address;
        return host;
    }
    // Non-special schemes keep the host as written, encoding only controls and non-ASCII bytes; an
    // empty one becomes Kind::Empty.
    if (opaque) {
        if (std::any_of(in.begin(), in.end(), is_forbidden_host_code_point)) return UrlError::InvalidDomainCharacter;
        host.kind = in.empty() ? UrlHost::Kind::Empty : UrlHost::Kind::Opaque;
        percent_encode_into(host.domain, in, in_c0_control_set);
        return host;
    }
    // The forbidden-character and IPv4 checks that follow see the decoded, mapped text rather than
    // the input.
    auto ascii = domain_to_ascii(percent_decode(in));
    if (auto* error = std::get_if<UrlError>(&ascii)) return *error;
    auto& domain = std::get<std::string>(ascii);
    if (std::any_of(domain.begin(), domain.end(), is_forbidden_domain_code_point))
        return UrlError::InvalidDomainCharacter;
    if (ends_in_a_number(domain)) {
        auto address = parse_ipv4(domain);
        if (!address) return UrlError::InvalidIpv4Address;
        host.kind = UrlHost::Kind::Ipv4;
        host.ipv4 = *address;
        return host;
    }
    host.kind = UrlHost::Kind::Domain;
    host.domain = std::move(domain);
    return host;
}

// The normalized form needs ":"; the loose form also accepts "|", so "C|" matches only when
// normalized is false.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// Percent-encoded dots count: after lowering, "%2E" is a single dot, and ".%2e" or "%2E%2E" is a
// double dot.
bool is_single_dot(std::string_view s) {
    return s == "." || lowered(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
    const auto l = lowered(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Trims bytes up to 0x20, that is C0 controls and space, from both ends only; inner ones are left
// alone.
std::string_view trim_c0_and_space(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

std::string optional_quoted(const std::optional<std::string>& s) {
    return s ? fmt::format("Some({})", debug_quote(*s)) : "None";
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Parses one string once: url_, buffer_ and the flags are never reset, so each input needs a new
// Parser.
class Parser {
public:
    explicit Parser(std::string input) : in_(std::move(input)) {}

    // Each iteration hands the character at p_ to step, which may change state and move p_. After
    // the last character the loop makes one more step with c as eof, so the current state can
    // flush its buffer.
    std::variant<Url, UrlError> run() {
        State state = State::SchemeStart;
        for (p_ = 0;; ++p_) {
            const char c = at(p_);
            auto error = step(state, c);
            if (error) return *error;
            // A step that calls back() at the end drops p_ below the size, so the new state also
            // receives the end. npos_restart, which is also what back() leaves at position 0, is
            // excluded because it is above any size.
            if (p_ >= in_.size() && p_ != npos_restart) break;
        }
        return std::move(url_);
    }

private:
    // After the loop's increment it wraps to 0, so the next step reads the first character.
    static constexpr std::size_t npos_restart = static_cast<std::size_t>(-1);

    bool at_end(std::size_t i) const { return i >= in_.size(); }
    char at(std::size_t i) const { return at_end(i) ? eof : in_[i]; }
    bool c_is_end() const { return at_end(p_); }
    // Text after the current character; empty at or past the last one.
    std::string_view remaining() const { return p_ + 1 < in_.size() ? std::string_view(in_).substr(p_ + 1) : ""; }
    bool special() const { return special_scheme(url_.scheme); }
    // std::get throws if path holds the opaque string, which only the Scheme state sets for an
    // opaque path.
    std::vector<std::string>& segments() { return std::get<std::vector<std::string>>(url_.path); }

    void back() { --p_; }  // wraps to npos for the start; ++ in the loop brings it back to 0

    void shorten_path() {
        auto& path = segments();
        if (url_.scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0], true)) return;
        if (!path.empty()) path.pop_back();
    }

    std::optional<UrlError> step(State& state, char c) {
        const bool end = c_is_end();
        switch (state) {
            // A non-letter first character means there is no scheme; back() lets NoScheme see it.
            case State::SchemeStart:
                if (!end && is_alpha(c)) {
                    buffer_ += lower(c);
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    back();
                }
                return {};
            case State::Scheme:
                if (!end && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
                    buffer_ += lower(c);
                } else if (!end && c == ':') {
                    url_.scheme = std::exchange(buffer_, {});
                    if (url_.scheme == "file") {
                        state = State::File;
                    } else if (special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        state = State::PathOrAuthority;
                        ++p_;
                    } else {
                        url_.path = std::string();
                        state = State::OpaquePath;
                    }
                } else {
                    // An invalid scheme character, or the end before ":", restarts from position 0
                    // without a scheme. "example.com" ends up as RelativeUrlWithoutBase.
                    buffer_.clear();
                    state = State::NoScheme;
                    p_ = npos_restart;
                }
                return {};
            // No base URL is taken, so every input without a scheme fails here.
            case State::NoScheme: return UrlError::RelativeUrlWithoutBase;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                // Consumes "//" when both slashes are there; otherwise back() lets the next state
                // see the character, and that state skips any mix of "/" and "\".
                if (!end && c == '/' && remaining().starts_with('/'))
                    ++p_;
                else
                    back();
                return {};
            case State::SpecialAuthorityIgnoreSlashes:
                if (end || (c != '/' && c != '\\')) {
                    state = State::Authority;
                    back();
                }
                return {};
            case State::PathOrAuthority:
                if (!end && c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    back();
                }
                return {};
            // Buffers the authority. Each "@" moves the buffer into the username or password, so
            // the last "@" ends the userinfo. At the end of the authority, p_ rewinds so Host
            // re-reads the host part.
            case State::Authority:
                if (!end && c == '@') {
                    // An earlier "@" belonged to the userinfo, so it is put back as "%40" ahead of
                    // the text that followed it; "%" is outside the userinfo set and stays
                    // literal.
                    if (at_sign_seen_) buffer_ = "%40" + buffer_;
                    at_sign_seen_ = true;
                    for (const char b : buffer_) {
                        // Only the first ":" splits the username from the password; later colons
                        // are encoded into the password.
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen_ ? url_.password : url_.username,
                                            std::string_view(&b, 1), in_userinfo_set);
                    }
                    buffer_.clear();
                } else if (end || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return UrlError::EmptyHost;
                    p_ -= buffer_.size() + 1;
                    buffer_.clear();
                    state = State::Host;
                } else {
                    buffer_ += c;
                }
                return {};
            case State::Host:
                // Colons inside "[...]" belong to an IPv6 address, not a port.
                if (!end && c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return UrlError::EmptyHost;
                    if (auto error = set_host(!special())) return error;
                    state = State::Port;
                } else if (end || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    back();
                    // Only special schemes need a host; a non-special empty host becomes
                    // Kind::Empty.
                    if (special() && buffer_.empty()) return UrlError::EmptyHost;
                    if (auto error = set_host(!special())) return error;
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_ += c;
                }
                return {};
            case State::Port:
                if (!end && is_digit(c)) {
                    buffer_ += c;
                } else if (end || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (!buffer_.empty()) {
                        // Leading zeros are stripped before the length check, so "0000080" is port
                        // 80; the "0" prefix lets stoul accept an all-zero buffer whose digits are
                        // empty.
                        const auto digits = buffer_.substr(std::min(buffer_.find_first_not_of('0'), buffer_.size()));
                        if (digits.size() > 5 || std::stoul("0" + digits) > 65535) return UrlError::InvalidPort;
                        const auto port = static_cast<std::uint16_t>(std::stoul("0" + digits));
                        if (default_port(url_.scheme) == port)
                            url_.port.reset();
                        else
                            url_.port = port;
                        buffer_.clear();
                    }
                    state = State::PathStart;
                    back();
                } else {
                    return UrlError::InvalidPort;
                }
                return {};
            case State::File:
                // A file URL always carries a host value: the default UrlHost, unless FileHost
                // parses one.
                url_.host = UrlHost{};
                if (!end && (c == '/' || c == '\\')) {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    back();
                }
                return {};
            case State::FileSlash:
                if (!end && (c == '/' || c == '\\')) {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    back();
                }
                return {};
            case State::FileHost:
                if (end || c == '/' || c == '\\' || c == '?' || c == '#') {
                    back();
                    if (is_windows_drive_letter(buffer_, false)) {
                        state = State::Path;  // the buffer becomes the first segment
                    } else if (buffer_.empty()) {
                        url_.host = UrlHost{};
                        state = State::PathStart;
                    } else {
                        auto host = parse_host(buffer_, false);
                        if (auto* error = std::get_if<UrlError>(&host)) return *error;
                        auto& h = std::get<UrlHost>(host);
                        if (h.kind == UrlHost::Kind::Domain && h.domain == "localhost") h = UrlHost{};
                        url_.host = std::move(h);
                        buffer_.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer_ += c;
                }
                return {};
            case State::PathStart:
                // Special schemes always go to Path, consuming one leading "/" or "\". For other
                // schemes at the end nothing changes, which leaves a path with no segments.
                if (special()) {
                    state = State::Path;
                    if (end || (c != '/' && c != '\\')) back();
                } else if (!end && c == '?') {
                    url_.query = std::string();
                    state = State::Query;
                } else if (!end && c == '#') {
                    url_.fragment = std::string();
                    state = State::Fragment;
                } else if (!end) {
                    state = State::Path;
                    if (c != '/') back();
                }
                return {};
            // A separator, "?", "#" or the end closes the buffered segment. ".." pops one segment,
            // and "." adds none. When either ends the path, an empty last segment is left, so
            // "/a/b/.." gives "/a/".
            case State::Path: {
                const bool slash = !end && (c == '/' || (special() && c == '\\'));
                if (end || slash || c == '?' || c == '#') {
                    if (is_double_dot(buffer_)) {
                        shorten_path();
                        if (!slash) segments().emplace_back();
                    } else if (is_single_dot(buffer_) && !slash) {
                        segments().emplace_back();
                    } else if (!is_single_dot(buffer_)) {
                        if (url_.scheme == "file" && segments().empty() && is_windows_drive_letter(buffer_, false))
                            buffer_[1] = ':';
                        segments().push_back(buffer_);
                    }
                    buffer_.clear();
                    if (!end && c == '?') {
                        url_.query = std::string();
                        state = State::Query;
                    }
                    if (!end && c == '#') {
                        url_.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    // Characters are encoded into the buffer before the dot tests; "%" is outside
                    // the path set, so a typed "%2e" stays as written and is recognized as a dot.
                    percent_encode_into(buffer_, std::string_view(&in_[p_], 1), in_path_set);
                }
                return {};
            }
            case State::OpaquePath:
                if (!end && c == '?') {
                    url_.query = std::string();
                    state = State::Query;
                } else if (!end && c == '#') {
                    url_.fragment = std::string();
                    state = State::Fragment;
                } else if (!end) {
                    // Appended straight to the opaque path, encoding only controls and non-ASCII
                    // bytes.
                    percent_encode_into(std::get<std::string>(url_.path), std::string_view(&in_[p_], 1),
                                        in_c0_control_set);
                }
                return {};
            // The query is buffered raw and encoded at "#" or the end; special schemes also encode
            // the apostrophe.
            case State::Query:
                if (end || c == '#') {
                    if (special())
                        percent_encode_into(*url_.query, buffer_, in_special_query_set);
                    else
                        percent_encode_into(*url_.query, buffer_, in_query_set);
                    buffer_.clear();
                    if (!end) {
                        url_.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer_ += c;
                }
                return {};
            case State::Fragment:
                if (!end) percent_encode_into(*url_.fragment, std::string_view(&in_[p_], 1), in_fragment_set);
                return {};
        }
        return {};
    }

    // Opaque is passed as !special(), so the parsed host replaces url_.host and the buffer is
    // cleared for the next state.
    std::optional<UrlError> set_host(bool opaque) {
        auto host = parse_host(buffer_, opaque);
        if (auto* error = std::get_if<UrlError>(&host)) return *error;
        url_.host = std::move(std::get<UrlHost>(host));
        buffer_.clear();
        return {};
    }

    std::string in_;
    std::size_t p_ = 0;
    // Shared across states: FileHost leaves a drive letter here for Path, and every other handoff
    // clears it.
    std::string buffer_;
    bool at_sign_seen_ = false;
    // Set between "[" and "]", so Host takes their colons as part of the address.
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    Url url_;
};

}  // namespace

std::string_view name_of(UrlError error) {
    switch (error) {
        case UrlError::EmptyHost: return "EmptyHost";
        case UrlError::IdnaError: return "IdnaError";
        case UrlError::InvalidPort: return "InvalidPort";
        case UrlError::InvalidIpv4Address: return "InvalidIpv4Address";
        case UrlError::InvalidIpv6Address: return "InvalidIpv6Address";
        case UrlError::InvalidDomainCharacter: return "InvalidDomainCharacter";
        case UrlError::RelativeUrlWithoutBase: return "RelativeUrlWithoutBase";
    }
    // Reached only for a value outside the enumerators.
    return "UrlError";
}

std::string UrlHost::serialize() const {
    switch (kind) {
        case Kind::Domain:
        case Kind::Opaque: return domain;
        case Kind::Empty: return {};
        case Kind::Ipv4:
            return fmt::format("{}.{}.{}.{}", ipv4 >> 24, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
        case Kind::Ipv6: {
            // The first longest run of two or more zero pieces is written "::".
            std::size_t best_start = 8, best_length = 1;
            for (std::size_t i = 0; i < 8;) {
                std::size_t j = i;
                while (j < 8 && ipv6[j] == 0) ++j;
                if (j - i > best_length) {
                    best_start = i;
                    best_length = j - i;
                }
                i = j == i ? i + 1 : j;
            }
            std::string out = "[";
            for (std::size_t i = 0; i < 8; ++i) {
                if (i == best_start) {
                    // At index 0 the run needs both colons; elsewhere the previous piece already
                    // wrote one, so 1 followed by seven zeros gives "[1::]".
                    out += i == 0 ? "::" : ":";
                    i += best_length - 1;
                    continue;
                }
                // Lowercase hex without leading zeros.
                out += fmt::format("{:x}", ipv6[i]);
                if (i != 7) out += ':';
            }
            return out + "]";
        }
    }
    return {};
}

bool Url::is_special() const {
    return special_scheme(scheme);
}

// An opaque path is returned as is; otherwise "/" precedes each segment, so no segments give ""
// and one empty segment gives "/".
std::string Url::pathname() const {
    if (const auto* opaque = std::get_if<std::string>(&path)) return *opaque;
    std::string out;
    for (const auto& segment : std::get<std::vector<std::string>>(path)) out += "/" + segment;
    return out;
}

std::string Url::host_and_port() const {
    if (!host) return {};
    auto out = host->serialize();
    // A port is stored only when it differs from the scheme default, so a default port is never
    // printed.
    if (port) out += fmt::format(":{}", *port);
    return out;
}

std::string Url::debug() const {
    std::string host_form = "None";
    if (host) {
        switch (host->kind) {
            case UrlHost::Kind::Domain: host_form = fmt::format("Some(Domain({}))", debug_quote(host->domain)); break;
            case UrlHost::Kind::Opaque: host_form = fmt::format("Some(Opaque({}))", debug_quote(host->domain)); break;
            case UrlHost::Kind::Empty: host_form = "Some(Empty)"; break;
            case UrlHost::Kind::Ipv4: host_form = fmt::format("Some(Ipv4({}))", host->serialize()); break;
            case UrlHost::Kind::Ipv6: {
                const auto s = host->serialize();
                // The IPv6 form is shown without its brackets.
                host_form = fmt::format("Some(Ipv6({}))", s.substr(1, s.size() - 2));
                break;
            }
        }
    }
    return fmt::format(
        "Url {{ scheme: {}, cannot_be_a_base: {}, username: {}, host: {}, port: {}, path: {}, query: {}, fragment: {} "
        "}}",
        debug_quote(scheme), cannot_be_a_base(), debug_quote(username), host_form,
        port ? fmt::format("Some({})", *port) : std::string("None"), debug_quote(pathname()), optional_quoted(query),
        optional_quoted(fragment));
}

// Tabs, line feeds and carriage returns are dropped anywhere in the text, after control characters
// and spaces are trimmed from both ends.
std::variant<Url, UrlError> parse_url(std::string_view input) {
    std::string cleaned;
    for (const char c : trim_c0_and_space(input))
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    return Parser(std::move(cleaned)).run();
}

std::string without_password(std::string_view text) {
    // The authority begins after the scheme's ":" and the slashes that follow
    // (tabs and line feeds, which the parser drops, and "\", which special
    // schemes take for "/", are skipped too) and ends no later than the next
    // "/", "?" or "#".
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::string(text);
    const auto start = text.find_first_not_of("/\\\t\n\r", colon + 1);
    if (start == std::string_view::npos) return std::string(text);
    const auto authority = text.substr(start, text.find_first_of("/?#", start) - start);
    const auto at = authority.rfind('@');
    // The last "@" ends the userinfo, as in the parser; with no "@", or no ":" before it, the text
    // is returned unchanged.
    const auto password = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
    if (password == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, start + password)) + std::string(text.substr(start + at));
}

}  // namespace holvex::core
