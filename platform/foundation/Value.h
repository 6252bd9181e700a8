#pragma once
// A dynamically typed value: the in-memory form of property lists (settings,
// user stations) and of the catalogue server's JSON replies. Value semantics;
// dictionaries keep their keys sorted (property-list writers sort them too).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kvn {

class Value;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;

// A point in time as seconds since 1970 (property-list <date>).
struct Date {
    double secondsSince1970 = 0;
    bool operator==(const Date&) const = default;
};

class Value {
public:
    enum class Kind { Null, Bool, Int, Real, String, Date, Data, Array, Dict };

    Value() = default;  // Null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t(i)) {}
    Value(long i) : v_(int64_t(i)) {}
    Value(long long i) : v_(int64_t(i)) {}
    Value(unsigned i) : v_(int64_t(i)) {}
    // Sizes and counts; values past the signed 64-bit range are clamped.
    Value(unsigned long i) : v_(int64_t(i > uint64_t(INT64_MAX) ? INT64_MAX : i)) {}
    Value(unsigned long long i) : v_(int64_t(i > uint64_t(INT64_MAX) ? INT64_MAX : i)) {}
    Value(float d) : v_(double(d)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(kvn::Date d) : v_(d) {}
    Value(kvn::Data d) : v_(std::move(d)) {}
    Value(kvn::Array a) : v_(std::move(a)) {}
    Value(kvn::Dict d) : v_(std::move(d)) {}

    Kind kind() const { return Kind(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isNumber() const { return isInt() || isReal(); }
    bool isString() const { return kind() == Kind::String; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDict() const { return kind() == Kind::Dict; }

    // Exact accessors: valid only for the matching kind (asserted).
    bool asBool() const { return std::get<bool>(v_); }
    int64_t asInt() const { return std::get<int64_t>(v_); }
    double asReal() const { return std::get<double>(v_); }
    const std::string& asString() const { return std::get<std::string>(v_); }
    kvn::Date asDate() const { return std::get<kvn::Date>(v_); }
    const kvn::Data& asData() const { return std::get<kvn::Data>(v_); }
    const kvn::Array& asArray() const { return std::get<kvn::Array>(v_); }
    kvn::Array& asArray() { return std::get<kvn::Array>(v_); }
    const kvn::Dict& asDict() const { return std::get<kvn::Dict>(v_); }
    kvn::Dict& asDict() { return std::get<kvn::Dict>(v_); }

    // The platform's lenient readings (NSString/NSNumber intValue and friends):
    // a number converts, a text gives its leading number ("128k" -> 128,
    // "abc" -> 0), a boolean gives 0/1, anything else 0 / false / none.
    int64_t intValue() const;
    double doubleValue() const;
    bool boolValue() const;
    // Text of a string value; none for every other kind.
    std::optional<std::string> stringValue() const;

    // Dictionary lookup; a missing key or a non-dictionary gives nullptr.
    const Value* find(const std::string& key) const;
    Value* find(const std::string& key);

    bool operator==(const Value& o) const = default;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, kvn::Date, kvn::Data, kvn::Array, kvn::Dict> v_;
};

}  // namespace kvn
