/*
 * Turns JSON text into a tree of CJsonValue nodes, looks members up in that tree and quotes text
 * for output. ParseJson hands the text to a short-lived CJsonParser, whose Value picks a reader by
 * the first character; Array and Object call Value again for their contents, one level deeper. The
 * readers share one cursor and one error text: each starts on its own first character and leaves
 * the cursor just past what it read. A false from any of them ends the whole descent.
 */
#include "tools/Json.h"

CJsonValue::CJsonValue() = default;
CJsonValue::CJsonValue(const CJsonValue&) = default;
CJsonValue::CJsonValue(CJsonValue&&) noexcept = default;
CJsonValue& CJsonValue::operator=(const CJsonValue&) = default;
CJsonValue& CJsonValue::operator=(CJsonValue&&) noexcept = default;
CJsonValue::~CJsonValue() = default;

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Recursive descent over the text; depth is bounded so a hostile file cannot
// exhaust the stack.
class CJsonParser {
 public:
  explicit CJsonParser(const std::string& text) : m_s(text) {}

  // Reads one value and then demands the end of the text, so "1 2" fails although its first value
  // is good. pError may be null and is written only on failure.
  bool Parse(CJsonValue* pOut, std::string* pError) {
    bool ok = Value(pOut, 0);
    SkipSpace();
    if (ok && m_i != m_s.size()) ok = Fail("text after the value");
    if (!ok && pError != nullptr) *pError = m_error + " at offset " + std::to_string(m_i);
    return ok;
  }

 private:
  // The outermost value has depth 0, so 65 nested arrays still parse if the innermost is empty; an
  // element inside that one would have depth 65 and fails.
  static constexpr int kMaxDepth = 64;

  // Keeps the first message only and returns false, so a reader can fail in one return statement.
  bool Fail(const char* what) {
    if (m_error.empty()) m_error = what;
    return false;
  }
  void SkipSpace() {
    while (m_i < m_s.size() &&
           (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r'))
      ++m_i;
  }
  bool Literal(const char* word) {
    const std::string w(word);
    // Only the word itself is compared; letters that follow it, as in "truex", are refused by
    // whoever reads next, which expects a separator or the end.
    if (m_s.compare(m_i, w.size(), w) != 0) return Fail("unknown literal");
    m_i += w.size();
    return true;
  }

  bool Value(CJsonValue* v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    SkipSpace();
    if (m_i >= m_s.size()) return Fail("unexpected end");
    const char c = m_s[m_i];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v->kind = CJsonValue::EKind::String;
      return String(&v->text);
    }
    if (c == 't' || c == 'f') {
      v->kind = CJsonValue::EKind::Bool;
      v->b = c == 't';
      return Literal(v->b ? "true" : "false");
    }
    // The kind stays as it was, so null relies on v being a fresh node, whose kind starts as Null.
    if (c == 'n') return Literal("null");
    return Number(v);
  }

  // strtod also takes inf, nan and hexadecimal forms, which JSON has not;
  // a number must start like a JSON one, stay decimal and be finite.
  bool Number(CJsonValue* v) {
    const char* begin = m_s.c_str() + m_i;
    if (*begin != '-' && !std::isdigit(static_cast<unsigned char>(*begin)))
      return Fail("expected a value");
    char* end = nullptr;
    v->number = std::strtod(begin, &end);
    // strtod reads "0x10" whole, so the x is searched for in what it took. "1e999" overflows to
    // infinity and "-inf" gives it directly; isfinite refuses both.
    if (end == begin || std::find(begin, static_cast<const char*>(end), 'x') != end ||
        std::find(begin, static_cast<const char*>(end), 'X') != end || !std::isfinite(v->number))
      return Fail("not a finite decimal number");
    v->kind = CJsonValue::EKind::Number;
    m_i += static_cast<std::size_t>(end - begin);
    return true;
  }

  // Escapes \uXXXX of the basic plane become UTF-8; our writer emits none
  // beyond that.
  bool String(std::string* out) {
    // Steps over the opening quote. The text is appended to out, so out must come in empty.
    ++m_i;
    while (m_i < m_s.size() && m_s[m_i] != '"') {
      char c = m_s[m_i++];
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and ends as an unterminated string.
      if (m_i >= m_s.size()) break;
      c = m_s[m_i++];
      switch (c) {
        case 'n':
          out->push_back('\n');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'u': {
          if (m_i + 4 > m_s.size()) return Fail("short \\u escape");
          const unsigned long u = std::strtoul(m_s.substr(m_i, 4).c_str(), nullptr, 16);
          m_i += 4;
          if (u < 0x80) {
            out->push_back(static_cast<char>(u));
          } else if (u < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (u >> 6)));
            out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
          } else {
            out->push_back(static_cast<char>(0xE0 | (u >> 12)));
            out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
          }
          break;
        }
        default:
          out->push_back(c);
          break;
      }
    }
    if (m_i >= m_s.size()) return Fail("unterminated string");
    ++m_i;
    return true;
  }

  bool Array(CJsonValue* v, int depth) {
    v->kind = CJsonValue::EKind::Array;
    ++m_i;
    SkipSpace();
    if (m_i < m_s.size() && m_s[m_i] == ']') {
      ++m_i;
      return true;
    }
    for (;;) {
      // The element is built in place in the parent. The pointer to it stays good during the call
      // because the nested read adds only to the element's own lists.
      v->items.emplace_back();
      if (!Value(&v->items.back(), depth + 1)) return false;
      SkipSpace();
      if (m_i >= m_s.size()) return Fail("unterminated array");
      // The separator is consumed here, so the comma test below looks one character back. After a
      // comma another value must follow: "[1,]" fails in Value.
      if (m_s[m_i++] == ']') return true;
      if (m_s[m_i - 1] != ',') return Fail("expected , or ]");
    }
  }

  bool Object(CJsonValue* v, int depth) {
    v->kind = CJsonValue::EKind::Object;
    ++m_i;
    SkipSpace();
    if (m_i < m_s.size() && m_s[m_i] == '}') {
      ++m_i;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (m_i >= m_s.size() || m_s[m_i] != '"') return Fail("expected a member name");
      std::string key;
      if (!String(&key)) return false;
      SkipSpace();
      if (m_i >= m_s.size() || m_s[m_i++] != ':') return Fail("expected :");
      v->members.emplace_back(std::move(key), CJsonValue());
      if (!Value(&v->members.back().second, depth + 1)) return false;
      SkipSpace();
      if (m_i >= m_s.size()) return Fail("unterminated object");
      if (m_s[m_i++] == '}') return true;
      if (m_s[m_i - 1] != ',') return Fail("expected , or }");
    }
  }

  const std::string& m_s;
  std::size_t m_i = 0;
  std::string m_error;
};

}  // namespace

// Linear search in file order; of duplicate names the first wins.
const CJsonValue* CJsonValue::Find(const std::string& key) const {
  for (const auto& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// A member of another kind counts as absent: for "5" in quotes the result is def.
double CJsonValue::NumberOr(const std::string& key, double def) const {
  const CJsonValue* v = Find(key);
  return v != nullptr && v->kind == EKind::Number ? v->number : def;
}

bool ParseJson(const std::string& text, CJsonValue* pOut, std::string* pError) {
  CJsonValue v;
  // Parsing goes into a local value, so *pOut keeps its old content when the text is malformed.
  if (!CJsonParser(text).Parse(&v, pError)) return false;
  *pOut = std::move(v);
  return true;
}

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}
