// A small JSON reader for the files our tools write themselves (the render
// truth). Numbers are doubles; objects keep their members in file order.
// Parsing never throws: a malformed text gives false and an error message.
#pragma once
#include <string>
#include <vector>

class CJsonValue {
 public:
  enum class EKind { Null, Bool, Number, String, Array, Object };

  // Defined out of line: members holds this class itself, which is only
  // complete after the closing brace (clang's library checks that).
  CJsonValue();
  CJsonValue(const CJsonValue&);
  CJsonValue(CJsonValue&&) noexcept;
  CJsonValue& operator=(const CJsonValue&);
  CJsonValue& operator=(CJsonValue&&) noexcept;
  ~CJsonValue();

  EKind kind = EKind::Null;
  bool b = false;
  double number = 0.0;
  std::string text;
  std::vector<CJsonValue> items;                            // Array
  std::vector<std::pair<std::string, CJsonValue>> members;  // Object

  // The member named key, or null when absent or this is no object.
  const CJsonValue* Find(const std::string& key) const;
  double NumberOr(const std::string& key, double def) const;
};

bool ParseJson(const std::string& text, CJsonValue* pOut, std::string* pError);

// text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);
