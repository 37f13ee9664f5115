// The rows of the redaction. Patterns are written with <<piece>> marks for
// the pieces below, so a form (a quoted value, a separator, a secret's name)
// is written once. A group that captures is hidden; every other group is
// written (?:...). Patterns run in RE2's Latin-1 mode, one byte a character,
// so any byte sequence is read as it stands.

#include "diag/redact_rules.h"

#include <re2/re2.h>

#include <map>
#include <memory>

namespace velmora::diag::redaction {

namespace {

// Pieces, each usable wherever a single regex atom is.
const std::map<std::string, std::string>& pieces() {
  static const auto* table = new std::map<std::string, std::string>{
      // A field named like a secret whatever its value: "refresh_token",
      // "newPassword", "X-Api-Key", "client_secret", "AWS_SECRET_ACCESS_KEY",
      // "private_key", "passphrase", "pwd", "db_pass", "DB_CREDENTIALS",
      // "license_key", "Serial Number", "AccountKey", "X-Amz-Signature";
      // not "secretary", "token_type" or "Access key".
      {"secret_name",
       "(?i:[\\w-]*(?:token|passw(?:or)?d|pwd|pw|[_-]pass|api[_-]?key|license[_ -]?key|product[_ -]?key"
       "|account[_-]?key|serial[_ -]?(?:number|no|key)|(?:amz|goog|oauth)[_-]signature)"
       "|[\\w-]*(?:private[_-]?key|priv[_-]?key|access[_-]?key|pass[_-]?phrase|access[_-]?signature)[\\w-]*"
       "|[\\w-]+secret(?:[_-][\\w-]*|[0-9b-z][\\w-]*|a(?:[0-9a-qs-z_-][\\w-]*)?)?"
       "|secret(?:[_-][\\w-]+|[0-9b-rt-z][\\w-]*|s[\\w-]+|a(?:[0-9a-qs-z_-][\\w-]*)?)"
       "|[\\w-]+credential[\\w-]*|credential(?:[_-]|[0-9a-rt-z])[\\w-]*|credentials[\\w-]+)"},
      // Words that name a secret in a program's output and a plain thing in
      // a producer's sentence ("Secret: sauce", "credentials: ask the studio
      // manager", "Pass: 2 of 3").
      {"loose_name", "(?i:pass|secrets?|credentials?)"},
      // Fields whose value is secret when it looks like an identifier.
      {"identifier_name", "[\\w-]*(?i:session|private)[\\w-]*"},
      // A name with the word "auth": "X-Auth", "AUTH_HEADER", "authKey",
      // "OAuth"; not "Author" or "AUTHOR".
      {"auth_name",
       "(?:(?:[\\w-]*[_-])?(?:(?i:auth)(?:[_-][\\w-]*)?|(?:auth|Auth)[A-Z][\\w-]*)"
       "|[\\w-]*[A-Za-z0-9]Auth(?:[A-Z_-][\\w-]*)?)"},
      {"authorization_name", "[\\w-]*(?i:authorization)"},
      {"cookie_name", "[\\w-]*(?i:cookies?)"},
      {"scheme",
       "(?i:basic|bearer|digest|token|negotiate|ntlm|hoba|mutual|oauth|apikey|key|jwt|sharedkey|ssws|hawk|mac)"},

      // The quote that closes a quoted name, and the separator after it.
      {"name_quote", R"re((?:"|'|\\"|%22)?)re"},
      {"separator", R"re([ \t]*(?::::=|::=|:=|\?=|\.=|=>|===?|=|:|%3[AaDd]))re"},
      {"machine_separator", R"re([ \t]*(?::::=|::=|:=|\?=|\.=|=>|===?|=|%3[AaDd]))re"},

      // A quoted value: to its closing quote, or to the end of its line, never
      // further. Plain, backslash-escaped or percent-encoded double quotes,
      // single quotes.
      {"quoted",
       R"re((?:"((?:[^"\\\r\n]|\\[^\r\n])*)"?|'((?:[^'\\\r\n]|\\[^\r\n])*)'?)re"
       R"re(|\\"((?:[^\\\r\n]|\\[^"\r\n])*)(?:\\")?|%22((?:[^%&"\s]|%[013-9A-Fa-f]|%2[013-9A-Fa-f])*)(?:%22)?))re"},
      // A value right after its separator ("token=x", "?pw=a%20b&"): to a
      // blank or a stop. Not an object or a list, whose names are read.
      {"percent", "%(?:[013-9A-Za-z]|2[013-57-9A-Za-z])"},
      {"attached",
       R"re(((?:\[redacted\]|[^\s&,;}#)\]"'\[{%]|<<percent>>)(?:\[redacted\]|[^\s&,;}#)\]"'%]|<<percent>>)*))re"},
      // A value after a blank ("password = Gr33n Room 42"): words to the end
      // of the line or a stop, up to the next "name=" or "name:". One word
      // alone up to a stop, or words of which one looks made up; words of a
      // sentence stay ("Token: 3 of 5 chain selectors", "pass = 1.2 kHz").
      {"word_char", R"re((?:\[redacted\]|[^\s,;&"'#)\]}]))re"},
      {"first_word", R"re((?:\[redacted\]|[^\s,;&"'#)\]}\[{]<<word_char>>*))re"},
      {"later_word",
       R"re((?:\[redacted\]|[^\s,;&"'#)\]}\[\w.:=-]<<word_char>>*|[\w.-]+(?:[^\s,;&"'#)\]}\w.:=-]<<word_char>>*)?))re"},
      {"value_end", R"re((?:[ \t]*(?:$|[\r\n,;&"'#)\]}])|[ \t]+))re"},
      {"value_stop", R"re((?:[ \t]*(?:$|[\r\n,;&"'#)\]}])|[ \t]+[\w.-]+[ \t]*[=:]))re"},
      {"spaced", R"re([ \t]+(?:(<<first_word>>)<<value_stop>>)re"
                 R"re(|((?:<<plain_word>>[ \t]+)*<<odd_word>>(?:[ \t]+<<later_word>>)*)<<value_end>>))re"},
      // A value of a connection string runs to its ';', blanks and all
      // ("Password=Gr33n Room 42;Database=app"). Such a value is short: a
      // longer look for the ';' would read the rest of a long line again at
      // every name that starts one.
      {"to_semicolon", R"re(([^\s;,"'=&{\[](?:[^;,\r\n"'=&]{0,126}[^\s;,"'=&])?)[ \t]*;)re"},
      {"value", R"re((?:[ \t]*<<quoted>>|<<to_semicolon>>|<<attached>>|<<spaced>>))re"},
      // The same, where it is known to match: words run to the value's end,
      // which may be the "[redacted]" of a key hidden before, as the search
      // reads it.
      {"spaced_parse",
       R"re([ \t]+(?:(<<first_word>>)<<value_stop>>)re"
       R"re(|((?:\[redacted\]|[^ \t\r\n])(?:[^\r\n]*\[redacted\]|[^\r\n]*[^\s,;&"'#)\]}])?)<<value_end>>))re"},
      // For a backtracking parse, an attached value read loosely: its first
      // character tells it and the rest is one simple step a byte. The
      // caller takes the match only where each such group is an attached
      // value whole.
      {"loose_attached", R"re((?:\[redacted\]|[^\s&,;}#)\]"'\[{%]|<<percent>>)[^\r\n]*)re"},
      {"value_parse", R"re((?:[ \t]*<<quoted>>|<<to_semicolon>>|<<tail_attached>>|<<spaced_parse>>))re"},

      // Words of a sentence: letters alone or a number, perhaps with a full
      // stop. Anything else in a value makes it look like a secret, but a
      // full stop or a bracket alone does not.
      {"letter", R"re([A-Za-z\x80-\xff])re"},
      {"plain_word", R"re((?:<<letter>>+|[0-9]+(?:\.[0-9]+)?)[.!?:]?)re"},
      {"odd_word", R"re((?:\[redacted\]|<<word_char>>*<<letter>><<word_char>>*[0-9]<<word_char>>*)re"
                   R"re(|<<word_char>>*[0-9]<<word_char>>*<<letter>><<word_char>>*)re"
                   R"re(|<<word_char>>*[^A-Za-z0-9\x80-\xff\s,;&"'#)\]}.(]<<word_char>>+)re"
                   R"re(|[A-Za-z0-9\x80-\xff]<<word_char>>*[^A-Za-z0-9\x80-\xff\s,;&"'#)\]}.!?:]))re"},

      // An identifier: letters with digits, a capital inside, or 16 token
      // characters or more. In quotes, unquoted (not starting with '%'), and
      // between percent-encoded quotes.
      {"token_char", R"re([\w.~+/=%:-])re"},
      {"identifier", "<<token_like:[\\w.~+/=%:-]:[\\w.~+/=%:-]>>"},
      {"bare_identifier", "<<token_like:[\\w.~+/=:-]:[\\w.~+/=%:-]>>"},
      {"encoded_identifier", "<<token_like:[\\w.~+/=:-]:(?:[\\w.~+/=:-]|%(?:[013-9A-Fa-f]|2[013-9A-Fa-f]))>>"},
      {"identifier_value",
       R"re([ \t]*(?:"(<<identifier>>)"|'(<<identifier>>)'|\\"(<<identifier>>)\\"|%22(<<encoded_identifier>>)%22)re"
       R"re(|(<<bare_identifier>>)(?:$|[^\w.~+/=%:-])))re"},
      // The same, where it is known to match: only where its groups lie.
      {"identifier_parse",
       R"re([ \t]*(?:"([\w.~+/=%:-]*)"|'([\w.~+/=%:-]*)'|\\"([\w.~+/=%:-]*)\\")re"
       R"re(|%22((?:[\w.~+/=:-]|%(?:[013-9A-Fa-f]|2[013-9A-Fa-f]))*)%22|([\w.~+/=%:-]+)(?:$|[^\w.~+/=%:-])))re"},
      // An auth field's value: a known scheme word and the credentials after
      // it, else an identifier.
      {"auth_value",
       R"re((?:[ \t]*(?:"<<scheme>>[ \t]+((?:[^"\\\r\n]|\\[^\r\n])*)"?|'<<scheme>>[ \t]+((?:[^'\\\r\n]|\\[^\r\n])*)'?)re"
       R"re(|\\"<<scheme>>[ \t]+((?:[^\\\r\n]|\\[^"\r\n])*)(?:\\")?|<<scheme>>[ \t]+<<attached>>)|<<identifier_value>>))re"},
      {"auth_parse",
       R"re((?:[ \t]*(?:"<<scheme>>[ \t]+((?:[^"\\\r\n]|\\[^\r\n])*)"?|'<<scheme>>[ \t]+((?:[^'\\\r\n]|\\[^\r\n])*)'?)re"
       R"re(|\\"<<scheme>>[ \t]+((?:[^\\\r\n]|\\[^"\r\n])*)(?:\\")?|<<scheme>>[ \t]+<<tail_attached>>)|<<identifier_parse>>))re"},

      // A token's start: a word's start, or just after a percent-encoded
      // separator ("%3DeyJ..."). Its end: no more token characters.
      {"token_start", "(?:\\b|%[0-9A-Fa-f]{2})"},
      {"token_end", "(?:$|[^\\w-])"},

      // Key blocks: words of base64 and armour headers, apart by blanks or
      // line breaks (also written "\n").
      {"line_break", R"re((?:\r?\n|\\r\\n|\\n))re"},
      {"block_gap", R"re((?:[ \t\r\n]|\\r|\\n)+)re"},
      {"block_word", R"re((?:\[redacted\]|[A-Za-z0-9+/=_.:,](?:-?[A-Za-z0-9+/=_.:,])*))re"},
      {"block_body", R"re((<<block_word>>(?:<<block_gap>><<block_word>>)*))re"},
      {"armour", "[A-Z0-9 ]{1,80}-----"},
      {"any_armour", "[A-Z0-9 ]+-----"},
      // A type in a declaration: "string", "String?", "[]byte", "Map<K, V>".
      {"type_name", R"re([A-Za-z_\[\]][\w.<>*\[\]?]*)re"},
      // Any name, where a row with a name is known to match: "Serial number".
      {"any_name", "[\\w -]+"},

      // A command's argument: quoted, or a word not starting with '-'.
      {"argument", R"re((?:"((?:[^"\\\r\n]|\\[^\r\n])*)"?|'((?:[^'\\\r\n]|\\[^\r\n])*)'?|([^\s"'-]\S*)))re"},
  };
  return *table;
}

// "<<token_like:F:R>>": an identifier whose first character is one of F and
// whose others are R.
std::string token_like(const std::string& first, const std::string& rest) {
  const std::string lead = "(?:" + first + rest + "*)?";
  return "(?:" + first + rest + "{15,}|" + lead + "[A-Za-z]" + rest + "*[0-9]" + rest + "*|" + lead + "[0-9]" + rest +
         "*[A-Za-z]" + rest + "*|" + lead + "[a-z0-9_.~+/=:-][A-Z]" + rest + "*)";
}

// `loose`: each <<attached>> marked as <<tail_attached>> is read loosely,
// as a group of its own name. `semicolon`: false where no ';' stands, and a
// value to its ';' is a group that matches nothing.
std::string expand(std::string pattern, bool loose = false, bool semicolon = true) {
  int named = 0;
  for (size_t at = pattern.find("<<"); at != std::string::npos; at = pattern.find("<<", at)) {
    const size_t end = pattern.find(">>", at);
    const std::string mark = pattern.substr(at + 2, end - at - 2);
    std::string piece;
    if (mark.rfind("token_like:", 0) == 0) {
      // The two classes are apart by the ':' that follows the first ']'.
      const size_t split = mark.find("]:", 11) + 1;
      piece = token_like(mark.substr(11, split - 11), mark.substr(split + 1));
    } else if (mark == "to_semicolon" && !semicolon) {
      piece = "([^\\x00-\\xff])";
    } else if (mark == "tail_attached") {
      piece =
          loose ? "(?P<attached" + std::to_string(named++) + ">" + pieces().at("loose_attached") + ")" : "<<attached>>";
    } else {
      piece = pieces().at(mark);
    }
    pattern.replace(at, end + 2 - at, piece);
  }
  return pattern;
}

// Words that may follow "password is" without being the password.
bool plain_word(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "not",     "wrong",     "correct", "right", "incorrect", "invalid", "rejected", "accepted", "required", "empty",
      "missing", "expired",   "too",     "the",   "a",         "an",      "still",    "fine",     "ok",       "okay",
      "same",    "different", "changed", "saved", "stored",    "set",     "reset",    "gone",     "lost",     "never"};
  for (auto plain : kWords) {
    if (word.size() != plain.size()) continue;
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k) {
      same = (word[k] >= 'A' && word[k] <= 'Z' ? word[k] - 'A' + 'a' : word[k]) == plain[k];
    }
    if (same) return true;
  }
  return false;
}

bool spoken_secret(std::string_view word) { return !plain_word(word); }

// Base64 that decodes to "user:password": printable bytes, the colon within
// the first 256.
bool basic_credentials(std::string_view text) {
  unsigned bits = 0;
  int held = 0;
  size_t decoded = 0;
  bool colon = false;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) break;
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFF;
    held += 6;
    if (held < 8) continue;
    held -= 8;
    const unsigned byte = (bits >> held) & 0xFF;
    if (byte < 0x20 || byte > 0x7E) return false;
    colon = colon || byte == ':';
    if (++decoded > 256 && !colon) return false;
  }
  return colon;
}

Rule row(std::string_view what, std::string pattern, std::string parse = "") {
  return Rule{what, std::move(pattern), std::move(parse), ""};
}

Rule checked(Rule rule, bool (*secret)(std::string_view)) {
  rule.secret = secret;
  return rule;
}

Rule read_again(Rule rule) {
  rule.resume = Resume::next_char;
  return rule;
}

// name: value, name=value, "name": "value", 'name': 'value',
// \"name\":\"value\", name%3Dvalue, %22name%22%3A%22value%22,
// :name => 'value', NAME := value, NAME ?= value. The groups are read with
// any name in its place: the name's end is where the separator starts.
Rule named(std::string_view what, const std::string& name, const std::string& value,
           const std::string& parse_value = "") {
  const std::string tail = "<<name_quote>><<separator>>";
  return row(what, "\\b" + name + tail + value, "\\b<<any_name>>" + tail + (parse_value.empty() ? value : parse_value));
}

Rule token(std::string_view what, const std::string& shape) {
  return row(what, "<<token_start>>(" + shape + ")<<token_end>>");
}

// The parse of a row runs only where its match is known, so the bound on a
// look ahead is not needed there, and without it the parse is much smaller.
std::string without_bounded_look(std::string pattern) {
  static constexpr std::string_view kBound = "{0,126}";
  for (size_t at = pattern.find(kBound); at != std::string::npos; at = pattern.find(kBound, at)) {
    pattern.replace(at, kBound.size(), "*");
  }
  return pattern;
}

std::vector<Rule> build() {
  std::vector<Rule> rows = {
      // -----BEGIN <label>-----, the key, -----END <label>-----: the armour
      // stays. A block cut off before its end loses its words up to the first
      // text that cannot be part of a key; without a line break after its
      // armour it is no block.
      row("a key block", "-----BEGIN <<armour>><<block_gap>><<block_body>><<block_gap>>-----END <<armour>>",
          "-----BEGIN <<any_armour>><<block_gap>><<block_body>><<block_gap>>-----END <<any_armour>>"),
      row("a key block without its end", "-----BEGIN <<armour>><<line_break>>(?:[ \\t]|<<line_break>>)*<<block_body>>",
          "-----BEGIN <<any_armour>><<line_break>>(?:[ \\t]|<<line_break>>)*<<block_body>>"),

      // scheme://user:password@host keeps the scheme and the host; the last
      // '@' ends the credentials. Also written with ":\/\/" or "%3A%2F%2F".
      row("URL credentials", R"re([A-Za-z0-9](?:://|:\\/\\/)([^\s/?#"'<>\\`&]+)@)re"),
      row("URL credentials, percent-encoded",
          R"re([A-Za-z0-9](?i:%3A%2F%2F)((?:[^\s/?#"'<>\\`&%]|%(?:[013-9A-Fa-f][0-9A-Fa-f]|2[0-57-9A-Ea-e]))+)(?:@|%40))re"),
      row("a Slack webhook", R"re(hooks\.slack\.com/(?:services|workflows|triggers)/([\w/+-]+))re"),
      row("a Discord webhook", R"re((?:discord|discordapp)\.com/api/webhooks/([0-9]+/[\w-]+))re"),
      row("a Teams webhook", R"re(\.webhook\.office\.com/webhookb2/([\w@./-]+))re"),
      row("a presigned URL's signature",
          R"re((?:[?&;]|%26|%3[Ff])(?i:sig|signature|x-amz-signature|x-goog-signature)=([^\s&#"'<>]+))re"),

      // The AWS secret key that follows its key id, and the key id alone
      // (tokens of other shapes are token_shapes()).
      row("an AWS key id and its secret",
          "<<token_start>>((?:A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16})[ \\t,:;|=\"']{1,4}([A-Za-z0-9/+]{40})"
          "(?:$|[^A-Za-z0-9/+=])"),
      token("an AWS key id", "(?:A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}"),

      // Three base64url parts joined by dots, the first starting with "eyJ"
      // (the encoding of '{"').
      row("a JWT", "<<token_start>>(eyJ[\\w-]*\\.[\\w-]+\\.[\\w-]*)"),

      // An authorization keeps its scheme word ("Basic", "Bearer").
      named("an authorization header", "<<authorization_name>>",
            R"re([ \t]*(?:"(?:[A-Za-z]+[ \t]+)?((?:[^"\\\r\n]|\\[^\r\n])*)"?)re"
            R"re(|'(?:[A-Za-z]+[ \t]+)?((?:[^'\\\r\n]|\\[^\r\n])*)'?)re"
            R"re(|\\"(?:[A-Za-z]+[ \t]+)?((?:[^\\\r\n]|\\[^"\r\n])*)(?:\\")?)re"
            R"re(|(?:[A-Za-z]+[ \t]+)?<<tail_attached>>))re"),
      // A cookie header's value runs to the end of its line or its quote.
      named("a cookie", "<<cookie_name>>", R"re([ \t]*(?:<<quoted>>|([^\r\n"'\\]+)))re"),
      // var apiToken string = "x", val apiToken: String = "x".
      row("a typed declaration of a secret",
          R"re(\b(?:var|val|let|const)[ \t]+<<secret_name>>(?:[ \t]*:[ \t]*|[ \t]+)<<type_name>>[ \t]*=[ \t]*<<quoted>>)re",
          R"re(\w+[ \t]+[\w-]+(?:[ \t]*:[ \t]*|[ \t]+)<<type_name>>[ \t]*=[ \t]*<<quoted>>)re"),
      named("a field named like a secret", "<<secret_name>>", "<<value>>"),
      // setProperty("API_TOKEN", "x"), Setenv('DB_PASSWORD', 'x').
      row("a secret's name and value as arguments",
          R"re((?:"|'|\\")(?:<<secret_name>>|<<loose_name>>)(?:"|'|\\")[ \t]*,[ \t]*<<quoted>>)re",
          R"re((?:"|'|\\")[\w -]+(?:"|'|\\")[ \t]*,[ \t]*<<quoted>>)re"),
      named("an auth field", "<<auth_name>>", "<<auth_value>>", "<<auth_parse>>"),
      row("a quoted field named secret or pass",
          R"re((?:"|'|\\"|%22)<<loose_name>>(?:"|'|\\"|%22)<<separator>><<value>>)re"),
      row("a field named secret or pass, in a program's form",
          R"re(\b<<loose_name>>(?:<<machine_separator>><<value>>|:(?:<<tail_attached>>|[ \t]*<<quoted>>)))re"),
      row("a field named secret or pass, in words",
          R"re(\b<<loose_name>>[ \t]*:[ \t]+((?:<<plain_word>>[ \t]+)*<<odd_word>>(?:[ \t]+<<later_word>>)*)<<value_end>>)re"),
      named("a session or private field", "<<identifier_name>>", "<<identifier_value>>", "<<identifier_parse>>"),
      // The value on the element's line, or on the next when nothing
      // follows the tag.
      row("an XML element named like a secret",
          R"re(<(?:[\w.-]+:)?(?:<<secret_name>>|<<loose_name>>)(?:[ \t][^>\r\n]*)?>)re"
          R"re((?:[ \t]*<<line_break>>[ \t]*)?((?:[^<\r\n\\]|\\[^nr\r\n])*))re",
          R"re(<[\w.:-]+(?:[ \t][^>\r\n]*)?>(?:[ \t]*<<line_break>>[ \t]*)?((?:[^<\r\n\\]|\\[^nr\r\n])*))re"),
      row("an XML key and value",
          R"re(\b(?i:key|name)[ \t]*=[ \t]*(?:"(?:<<secret_name>>|<<loose_name>>)"|'(?:<<secret_name>>|<<loose_name>>)'))re"
          R"re([ \t]+(?i:value)[ \t]*=[ \t]*(?:"([^"\r\n]*)"|'([^'\r\n]*)'))re",
          R"re(\w+[ \t]*=[ \t]*(?:"[^"]*"|'[^']*')[ \t]+\w+[ \t]*=[ \t]*(?:"([^"\r\n]*)"|'([^'\r\n]*)'))re"),

      // Command lines: --password X, -token X, openssl's -pass pass:X,
      // mysql's -pX, curl's -u user:password, sshpass -p X, docker login -p X.
      row("a secret flag",
          R"re((?:^|[\s"'])(?:--(?:<<secret_name>>|(?i:secrets?|credentials?)))re"
          R"re(|-(?:[A-Za-z]+-)?(?:[Pp]assw(?:or)?d|[Tt]oken|[Ss]ecret|[Aa]pi-?[Kk]ey))[ \t]+<<argument>>)re",
          R"re((?:^|[\s"'])-[\w-]+[ \t]+<<argument>>)re"),
      row("openssl's pass phrase", R"re((?:^|\s)-pass(?:in|out)?[ \t]+pass:(\S+))re"),
      read_again(row("mysql's -p",
                     R"re(\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlshow|mysqlpump|mysqlsh)re"
                     R"re(|mariadb|mariadb-dump|mariadb-admin)(?:[ \t]+\S+){0,12}?[ \t]+-p<<argument>>)re",
                     R"re([\w-]+(?:[ \t]+\S+)*?[ \t]+-p<<argument>>)re")),
      row("-u user -pPASSWORD", R"re((?:^|\s)-u[ \t]*\S+[ \t]+-p<<argument>>)re"),
      row("-u user:password",
          R"re((?:^|\s)(?:-u|--user)(?:[ \t]+|=)?(?:'([^'\r\n]*:[^'\r\n]*)'|"([^"\r\n]*:[^"\r\n]*)")re"
          R"re(|([^\s'":]*[^\s'":0-9][^\s'":]*:[^\s'"]+|[^\s'":]*:[^\s'"]*[^\s'"0-9:][^\s'"]*)))re"),
      row("sshpass -p", R"re(\bsshpass[ \t]+-p[ \t]*<<argument>>)re"),
      read_again(row("docker login -p",
                     R"re(\b(?:docker|podman|nerdctl)[ \t]+login(?:[ \t]+\S+){0,12}?[ \t]+-p[ \t]+<<argument>>)re",
                     R"re(\w+[ \t]+login(?:[ \t]+\S+)*?[ \t]+-p[ \t]+<<argument>>)re")),

      // "my password is hunter2", "the passphrase was 'two words'": the word
      // after "is" or "was" goes, trailing punctuation stays.
      checked(row("a password told in words",
                  R"re(\b(?i:password|passwd|passphrase|pwd)[ \t]+(?i:is|was)[ \t]+(?:(?i:now)[ \t]+)?)re"
                  R"re((?:"((?:[^"\\\r\n]|\\[^\r\n])*)"?|'((?:[^'\\\r\n]|\\[^\r\n])*)'?)re"
                  R"re(|([^\s"']\S*[^\s.,;:!?)]|[^\s"'.,;:!?)])))re"),
              spoken_secret),

      // "Bearer <token>" in any letter case, but not "Bearer of bad news";
      // "Basic <user:password in base64>".
      row("a bearer token",
          R"re(\b(?i:bearer)(?:[ \t+]|%20)+([a-z]*[A-Z0-9_.~+/=-][\w.~+/=-]*|[a-z]{16,}[\w.~+/=-]*))re"),
      checked(row("basic credentials",
                  R"re(\b(?i:basic)(?:[ \t+]|%20)+([A-Za-z0-9+/]{8,}=*|[A-Za-z0-9+/]{7}=|[A-Za-z0-9+/]{6}==))re"),
              basic_credentials),

  };
  for (auto& rule : rows) {
    // A value's parse reads its words more simply than the search does.
    std::string parse = rule.parse.empty() ? rule.pattern : rule.parse;
    for (size_t at = parse.find("<<value>>"); at != std::string::npos; at = parse.find("<<value>>", at)) {
      parse.replace(at, 9, "<<value_parse>>");
    }
    rule.pattern_without_semicolon = expand(rule.pattern, false, false);
    rule.pattern = expand(rule.pattern);
    rule.parse = without_bounded_look(expand(parse));
    rule.backtracking_parse = expand(parse, true);
    rule.backtracking_parse_without_semicolon = expand(parse, true, false);
  }

  return rows;
}

TokenShape shape(std::string_view what, std::string pattern) { return TokenShape{what, std::move(pattern)}; }

// Keys of the shapes that services publish: a prefix, a length, an alphabet.
std::vector<TokenShape> build_shapes() {
  return {
      shape("an OpenAI or Anthropic key", "sk-[\\w-]{20,}"),
      shape("a GitHub token", "gh[pousr]_[A-Za-z0-9]{20,}|github_pat_\\w{20,}"),
      shape("a Slack token", "xox[a-z](?:\\.xox[a-z])?-[\\w-]{10,}|xapp-[\\w-]{10,}"),
      shape("a Google API key", "AIza[\\w-]{35}"),
      shape("a Stripe key", "(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{10,}|whsec_[A-Za-z0-9]{24,}"),
      shape("a GitLab token", "gl(?:pat|dt|rtr|rt|ptt|ffct|ft|cbt|oas|soat|imt|agent|wt|it)-[\\w.-]{20,}"),
      shape("an npm token", "npm_[A-Za-z0-9]{36}"),
      shape("a PyPI token", "pypi-[\\w-]{50,}"),
      shape("a Hugging Face token", "hf_[A-Za-z0-9]{30,}|api_org_[A-Za-z0-9]{34}"),
      shape("a DigitalOcean token", "do[opr]_v1_[a-f0-9]{64}"),
      shape("a SendGrid key", "SG\\.[\\w-]{22}\\.[\\w-]{43}"),
      shape("a Shopify token", "shp(?:at|ca|pa|ss)_[a-fA-F0-9]{32}"),
      shape("a Heroku key", "HRKU-[\\w-]{20,}"),
      shape("a Sentry token", "sntry[us]_[\\w+/=]{20,}"),
      shape("an age secret key", "AGE-SECRET-KEY-1[0-9A-Z]{58}"),
      shape("a Databricks token", "dapi[a-f0-9]{32}(?:-[0-9])?"),
      shape("a Postman key", "PMAK-[a-f0-9]{24}-[a-f0-9]{34}"),
      shape("a Doppler token", "dp\\.(?:pt|st|sa|ct|scim|audit)\\.(?:[\\w-]{1,30}\\.)?[A-Za-z0-9]{40,}"),
      shape("a Linear key", "lin_api_[A-Za-z0-9]{40}"),
      shape("a Grafana token", "glsa_[A-Za-z0-9]{32}_[a-f0-9]{8}|glc_[A-Za-z0-9+/]{32,}={0,2}"),
      shape("a Groq, Replicate, Perplexity or xAI key",
            "gsk_[A-Za-z0-9]{48,}|r8_[A-Za-z0-9]{37}|pplx-[A-Za-z0-9]{40,}|xai-[A-Za-z0-9]{60,}"),
      shape("an Atlassian token", "ATATT3[\\w=-]{100,}"),
      shape("a Telegram bot token", "[0-9]{8,10}:AA[\\w-]{33}"),
      shape("a Square token", "sq0(?:atp|csp)-[\\w-]{22,}"),
      shape("a Mailgun key", "key-[0-9a-f]{32}"),
      shape("a Notion token", "secret_[A-Za-z0-9]{43}|ntn_[A-Za-z0-9]{40,}"),
      shape("a 1Password service token", "ops_eyJ[\\w+/=]{20,}"),
      shape("a Twilio key or account id", "(?:SK|AC)[0-9a-fA-F]{32}"),
      shape("a Square or Meta access token", "EAA[\\w-]{60,}|sq0(?:atp|csp|idp)-[\\w-]{22,}"),
      shape("a PlanetScale token", "pscale_(?:tkn|pw|oauth)_[\\w.-]{32,}"),
      shape("a Shippo token", "shippo_(?:live|test)_[a-fA-F0-9]{40}"),
      shape("a Dynatrace token", "dt0[a-z][0-9]{2}\\.[A-Z0-9]{24}\\.[A-Z0-9]{64}"),
      shape("a HashiCorp Vault or Terraform token", "hv[sbr]\\.[\\w-]{24,}|[A-Za-z0-9]{14}\\.atlasv1\\.[\\w-]{60,}"),
      shape("a RubyGems key", "rubygems_[a-f0-9]{48}"),
      shape("a Flutterwave key", "FLW(?:SECK|PUBK)(?:_TEST)?-[A-Za-z0-9]{32}-X|FLWSECK_TEST[a-fA-F0-9]{12}"),
      shape("a Pulumi token", "pul-[a-f0-9]{40}"),
      shape("a ReadMe key", "rdme_[a-z0-9]{70}"),
      shape("a Brevo key", "x(?:keysib|smtpsib)-[a-f0-9]{64}-[A-Za-z0-9]{16}"),
      shape("a Clojars token", "CLOJARS_[a-z0-9]{60}"),
      shape("an EasyPost key", "EZ[AT]K[A-Za-z0-9]{54}"),
      shape("a GitLab runner registration token", "GR1348941[\\w-]{20}"),
      shape("a 1Password secret key",
            "A3-[A-Z0-9]{6}-(?:[A-Z0-9]{11}|[A-Z0-9]{6}-[A-Z0-9]{5})-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}"),
      shape("a Google OAuth secret or token", "GOCSPX-[\\w-]{28}|ya29\\.[\\w-]{20,}|1//0[\\w-]{40,}"),
      shape("a Docker token", "dckr_(?:pat|oat)_[\\w-]{20,}"),
      shape("a Databricks OAuth secret", "dose[a-f0-9]{32}"),
      shape("a Linear OAuth token", "lin_oauth_[a-f0-9]{64}"),
      shape("a Mailchimp key", "[0-9a-f]{32}-us[0-9]{1,2}"),
      shape("a Discord bot token", "[MNO][\\w-]{23,25}\\.[\\w-]{6}\\.[\\w-]{27,}"),
      shape("an Azure client secret", "[\\w~.]{3}[0-9]Q~[\\w~.-]{31,34}"),
      shape("an Azure DevOps token", "[A-Za-z0-9]{76}AZDO[A-Za-z0-9]{4}"),
      shape("an Azure storage key", "[A-Za-z0-9+/]{86}=="),
      shape("an Alibaba Cloud key id", "LTAI[A-Za-z0-9]{12,20}"),
      shape("a Tencent Cloud key id", "AKID[A-Za-z0-9]{32}"),
      shape("an Atlassian or Bitbucket token", "ATCTT3[\\w=-]{100,}|ATBB[A-Za-z0-9]{32}"),
      shape("an Okta token", "00[\\w-]{40}"),
      shape("a Netlify token", "nf[pcoub]_[A-Za-z0-9]{36,}"),
      shape("a Vercel token", "vc[pikar]_[A-Za-z0-9]{24,}"),
      shape("a Supabase key", "sbp_(?:oauth_)?[a-f0-9]{40}|sb_(?:secret|publishable)_[\\w-]{20,}"),
      shape("a New Relic key", "NR(?:AK|AA|II|JS|RA)-[\\w-]{19,}|[a-f0-9]{36}NRAL"),
      shape("an Asana token", "[0-9]/[0-9]{10,}(?:/[0-9]{10,})?:[A-Za-z0-9]{32}"),
      shape("a Figma token", "fig[dou]_[\\w-]{40,}"),
      shape("an Airtable token", "pat[A-Za-z0-9]{14}\\.[a-f0-9]{64}"),
      shape("an Adafruit IO key", "aio_[A-Za-z0-9]{28}"),
      shape("a Typeform token", "tfp_[\\w.-]{59}"),
      shape("a Contentful token", "CFPAT-[\\w-]{43}"),
      shape("a Frame.io token", "fio-u-[\\w=-]{64}"),
      shape("a Prefect key", "pnu_[A-Za-z0-9]{36}"),
      shape("a Fly.io token", "fo1_[\\w-]{43}|fm[12][ar]?_[\\w+/=-]{40,}"),
      shape("a Scalingo token", "tk-us-[\\w-]{48}"),
      shape("a Sourcegraph or Segment token", "sgp_[A-Za-z0-9_]{40,}"),
      shape("a Dropbox token", "sl\\.(?:u\\.)?[\\w-]{100,}"),
      shape("a Mapbox token", "[sp]k\\.eyJ[\\w-]+\\.[\\w-]+"),
      shape("a Cloudflare origin CA key", "v1\\.0-[a-f0-9]{24}-[a-f0-9]{146}"),
      shape("a Braintree token", "access_token\\$(?:production|sandbox)\\$[a-z0-9]{16}\\$[a-f0-9]{32}"),
      shape("a JFrog key", "AKCp[A-Za-z0-9]{69}|cmVmdGtuOjAxOj[A-Za-z0-9]{40,}"),
      shape("a CircleCI token", "CCIPAT_[A-Za-z0-9]{22}_[a-f0-9]{40}"),
      shape("a Buildkite token", "bkua_[a-f0-9]{40}"),
      shape("an Octopus Deploy key", "API-[A-Z0-9]{26}"),
      shape("an Infracost key", "ico-[A-Za-z0-9]{32}"),
      shape("a Harness token", "pat\\.[\\w-]{22}\\.[a-f0-9]{24}\\.[A-Za-z0-9]{20}"),
      shape("a LaunchDarkly key", "(?:api|sdk|mob)-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}"),
      shape("a HubSpot token", "pat-(?:na|eu)[0-9]-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}"),
      shape("a Plaid token",
            "access-(?:sandbox|development|production)-[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}"),
      shape("a Defined Networking key", "dnkey-[\\w-]{26}-[\\w-]{52}"),
      shape("a Duffel token", "duffel_(?:test|live)_[\\w=-]{43}"),
      shape("an OpenShift token", "sha256~[\\w-]{43}"),
      shape("an AWS Bedrock key", "ABSK[A-Za-z0-9+/]{100,}={0,2}"),
      shape("a LangSmith key", "lsv2_(?:pt|sk)_[a-f0-9]{32}_[a-f0-9]{10}"),
      shape("a Tailscale key", "tskey-(?:auth|api|client|scim|webhook)-[\\w-]{20,}"),
      shape("a Render key", "rnd_[A-Za-z0-9]{32}"),
      shape("a Neon key", "napi_[a-z0-9]{64}"),
      shape("a Firebase server key", "AAAA[\\w-]{7}:APA91b[\\w-]{130,}"),
      shape("a Twitter bearer token", "A{22}[\\w%]{30,}"),
      shape("a Deno Deploy token", "dd[pw]_[A-Za-z0-9]{36}"),
      shape("a Postman token", "PMAT-[A-Z0-9]{26}"),
      shape("a Yandex key", "y[0-3]_[\\w-]{55}|AQVN[\\w-]{35,38}"),
      shape("a NuGet key", "oy2[a-z0-9]{43}"),
      shape("a Pinecone key", "pcsk_[\\w]{40,}"),
      shape("an ElevenLabs key", "sk_[a-f0-9]{48}"),
      shape("a SonarQube token", "sq[pua]_[a-f0-9]{40}"),
      shape("a MailerSend token", "mlsn\\.[a-f0-9]{64}"),
      shape("a Resend key", "re_[A-Za-z0-9]{8}_[A-Za-z0-9]{24}"),
  };
}

RE2::Options name_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_never_capture(true);
  options.set_log_errors(false);
  return options;
}

struct NameRules {
  RE2 authorization{expand("<<authorization_name>>"), name_options()};
  RE2 cookie{expand("<<cookie_name>>"), name_options()};
  RE2 secret{expand("<<secret_name>>"), name_options()};
  RE2 auth{expand("<<auth_name>>"), name_options()};
  RE2 loose{expand("<<loose_name>>"), name_options()};
  RE2 identifier_name{expand("<<identifier_name>>"), name_options()};
  RE2 identifier{expand("<<identifier>>"), name_options()};
  RE2 scheme{expand("<<scheme>>[ \\t]"), name_options()};
};

const NameRules& name_rules() {
  static const auto* compiled = new NameRules();
  return *compiled;
}

re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

}  // namespace

const std::vector<Rule>& rules() {
  static const auto* table = new std::vector<Rule>(build());
  return *table;
}

const std::vector<TokenShape>& token_shapes() {
  static const auto* table = new std::vector<TokenShape>(build_shapes());
  return *table;
}

std::string alternation(const std::vector<Rule>& rules, size_t from, std::string Rule::*pattern) {
  std::string all;
  for (size_t k = from; k < rules.size(); ++k) all += (all.empty() ? "(?:" : "|(?:") + rules[k].*pattern + ")";
  return all;
}

std::string token_pattern() {
  std::string shapes;
  for (const auto& shape : token_shapes()) shapes += (shapes.empty() ? "(?:" : "|(?:") + shape.pattern + ")";
  return expand("<<token_start>>(" + shapes + ")<<token_end>>");
}

Name name_kind(std::string_view name) {
  // A field's name is short; a longer run of letters is text.
  if (name.size() > 128) return Name::none;
  const NameRules& r = name_rules();
  const auto is = [&](const RE2& pattern) { return RE2::FullMatch(piece(name), pattern); };
  if (is(r.authorization) || is(r.cookie) || is(r.secret)) return Name::secret;
  if (is(r.auth)) return Name::auth;
  if (is(r.loose)) return Name::secret;
  if (is(r.identifier_name)) return Name::identifier;
  return Name::none;
}

bool identifier_like(std::string_view value) { return RE2::FullMatch(piece(value), name_rules().identifier); }

std::string attached_value() { return expand("<<attached>>"); }

bool starts_with_scheme(std::string_view value) {
  re2::StringPiece rest = piece(value);
  return RE2::Consume(&rest, name_rules().scheme);
}

}  // namespace velmora::diag::redaction
