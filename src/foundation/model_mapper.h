// The JSON model mapper: a record class lists its properties once in a ModelSchema (name, accessors,
// cloud JSON keys or key paths, transform step), and that table drives building the record from cloud JSON,
// writing it back, archiving, equality, hashing and copying. Include this header only from the .cpp that
// defines a record's schema; record headers include the light foundation/model.h.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// Which form a property value travels in: the cloud's JSON (key table, nested records mapped and
// transformed) or the archive (property names, nested records archived, no transform).
enum class ModelForm { Cloud, Archive };

// The JSON kinds a Value property accepts; a value of another kind is not taken.
enum class JsonKind { Any, Dictionary, Array };

namespace model_mapper {

// The value at a key path ("a.b.c" descends through dictionaries); nullptr when a step is missing or is
// not a dictionary. A JSON null counts as present.
const Value* valueForKeyPath(const Value& dict, std::string_view path);
// The value of the first key or key path of `keys` present in `dict`; nullptr when none is.
const Value* valueForKeys(const Value& dict, const std::vector<std::string>& keys);
// Stores `value` at a key path, creating (or replacing non-dictionary) intermediate dictionaries.
void setValueForKeyPath(Value& dict, std::string_view path, Value value);

// Conversions from a JSON value to a property type. Each answers false, leaving `out` unchanged, when the
// value cannot be converted; a JSON null converts to the type's empty value.
//  text:    text as is, numbers as decimal text, booleans as "1"/"0";
//  boolean: booleans, numbers (non-zero), texts "true"/"yes" (any case) or a non-zero decimal number;
//  numbers: numbers (fractions truncated toward zero, out-of-range values refused), booleans as 0/1,
//           decimal texts; unsigned properties take negative integers in two's complement;
//  bytes:   hexadecimal text.
bool read(const Value& v, std::string& out);
bool read(const Value& v, bool& out);
bool read(const Value& v, int64_t& out);
bool read(const Value& v, uint64_t& out);
bool read(const Value& v, double& out);
bool read(const Value& v, Bytes& out);
bool read(const Value& v, Value& out, JsonKind kind);
// An array of texts: the text elements of a JSON array (other elements are skipped).
bool read(const Value& v, std::vector<std::string>& out);

// The JSON form of a property value; empty text, empty bytes and null values give null (left out).
Value write(const std::string& v);
Value write(bool v);
Value write(int64_t v);
Value write(uint64_t v);
Value write(double v);
Value write(const Bytes& v);
Value write(const Value& v);
Value write(const std::vector<std::string>& v);

// Combines a property hash into a running hash.
size_t combineHash(size_t seed, size_t value);

}  // namespace model_mapper

// How a property type travels between a record and JSON. Plain types use the conversions above; nested
// records (shared_ptr of a VanyxModel) and arrays of them use the record class's own table.
template <class V>
struct ModelCodec {
  static bool read(const Value& v, V& out, ModelForm, JsonKind) { return model_mapper::read(v, out); }
  static Value write(const V& v, ModelForm) { return model_mapper::write(v); }
};

template <>
struct ModelCodec<Value> {
  static bool read(const Value& v, Value& out, ModelForm, JsonKind kind) { return model_mapper::read(v, out, kind); }
  static Value write(const Value& v, ModelForm) { return v; }
};

// An optional value: null gives none, anything else the value's own conversion.
template <class V>
struct ModelCodec<std::optional<V>> {
  static bool read(const Value& v, std::optional<V>& out, ModelForm form, JsonKind kind) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    V value{};
    if (!ModelCodec<V>::read(v, value, form, kind)) return false;
    out = std::move(value);
    return true;
  }
  static Value write(const std::optional<V>& v, ModelForm form) {
    return v ? ModelCodec<V>::write(*v, form) : Value();
  }
};

template <class M>
struct ModelCodec<std::shared_ptr<M>> {
  using Record = std::remove_const_t<M>;
  static std::shared_ptr<M> build(const Value& v, ModelForm form) {
    return form == ModelForm::Cloud ? Record::modelWithJSON(v) : Record::fromJson(v);
  }
  // A nested dictionary becomes a record (none when the record's transform refuses it).
  static bool read(const Value& v, std::shared_ptr<M>& out, ModelForm form, JsonKind) {
    if (v.is_null()) {
      out = nullptr;
      return true;
    }
    if (!v.is_object()) return false;
    out = build(v, form);
    return true;
  }
  static Value write(const std::shared_ptr<M>& m, ModelForm form) {
    if (!m) return nullptr;
    return form == ModelForm::Cloud ? m->modelToJSONObject() : m->toJson();
  }
};

template <class M>
struct ModelCodec<std::vector<std::shared_ptr<M>>> {
  using Element = ModelCodec<std::shared_ptr<M>>;
  // Each dictionary element becomes a record; other elements and refused records are skipped.
  static bool read(const Value& v, std::vector<std::shared_ptr<M>>& out, ModelForm form, JsonKind) {
    if (v.is_null()) {
      out.clear();
      return true;
    }
    if (!v.is_array()) return false;
    std::vector<std::shared_ptr<M>> list;
    for (const auto& e : v) {
      if (!e.is_object()) continue;
      if (auto m = Element::build(e, form)) list.push_back(std::move(m));
    }
    out = std::move(list);
    return true;
  }
  static Value write(const std::vector<std::shared_ptr<M>>& list, ModelForm form) {
    Value out = Value::array();
    for (const auto& m : list) {
      if (m) out.push_back(Element::write(m, form));
    }
    return out;
  }
};

template <class T>
class ModelSchema {
 public:
  using Keys = std::vector<std::string>;
  struct Property {
    std::string name;
    Keys keys;  // cloud JSON keys or key paths, in order; the first present wins
    std::function<Value(const T&, ModelForm)> get;
    std::function<bool(T&, const Value&, ModelForm)> set;  // empty for read-only properties
  };
  // Completes a record after mapping; answering false refuses it.
  using Transform = std::function<bool(T&, const Value& json)>;
  // Adjusts the cloud JSON dictionary produced from a record.
  using TransformToJSON = std::function<void(const T&, Value& json)>;

  // A property read through `getter` (callable on const T&) and written through `setter` (callable on
  // T& and the value; nullptr for a read-only property). Its cloud key is its name until keys() says
  // otherwise. `kind` restricts what a Value property accepts.
  template <class Getter, class Setter>
  ModelSchema& property(std::string name, Getter getter, Setter setter, JsonKind kind = JsonKind::Any) {
    using V = std::decay_t<std::invoke_result_t<Getter, const T&>>;
    Property p;
    p.keys = {name};
    p.name = std::move(name);
    p.get = [getter](const T& m, ModelForm form) { return ModelCodec<V>::write(std::invoke(getter, m), form); };
    if constexpr (!std::is_null_pointer_v<Setter>) {
      p.set = [setter, kind](T& m, const Value& v, ModelForm form) {
        V value{};
        if (!ModelCodec<V>::read(v, value, form, kind)) return false;
        std::invoke(setter, m, std::move(value));
        return true;
      };
    }
    properties_.push_back(std::move(p));
    return *this;
  }

  // Replaces the cloud key table of the named property (which must have been added).
  ModelSchema& keys(std::string_view name, Keys keys) {
    for (auto& p : properties_) {
      if (p.name == name) p.keys = std::move(keys);
    }
    return *this;
  }
  ModelSchema& transform(Transform t) {
    transform_ = std::move(t);
    return *this;
  }
  ModelSchema& transformToJSON(TransformToJSON t) {
    transformToJSON_ = std::move(t);
    return *this;
  }

  const std::vector<Property>& properties() const { return properties_; }

  // Sets the properties whose keys are present in `json` (values that cannot be converted are skipped),
  // then runs the transform. False when `json` is not a dictionary or the transform refuses the record.
  bool set(T& model, const Value& json) const {
    if (!json.is_object()) return false;
    for (const auto& p : properties_) {
      if (!p.set) continue;
      if (const Value* v = model_mapper::valueForKeys(json, p.keys)) p.set(model, *v, ModelForm::Cloud);
    }
    return transform_ ? transform_(model, json) : true;
  }

  Value toCloud(const T& model) const {
    Value out = Value::object();
    for (const auto& p : properties_) {
      if (p.keys.empty()) continue;
      Value v = p.get(model, ModelForm::Cloud);
      if (!v.is_null()) model_mapper::setValueForKeyPath(out, p.keys.front(), std::move(v));
    }
    if (transformToJSON_) transformToJSON_(model, out);
    return out;
  }

  Value archive(const T& model) const {
    Value out = Value::object();
    for (const auto& p : properties_) {
      Value v = p.get(model, ModelForm::Archive);
      if (!v.is_null()) out[p.name] = std::move(v);
    }
    return out;
  }

  // Restores the archived properties present in `archive`; no transform runs.
  void unarchive(T& model, const Value& archive) const {
    if (!archive.is_object()) return;
    for (const auto& p : properties_) {
      if (!p.set) continue;
      auto it = archive.find(p.name);
      if (it != archive.end()) p.set(model, *it, ModelForm::Archive);
    }
  }

  // Copies every writable property's getter answer from `from` into `to`.
  void copy(const T& from, T& to) const {
    for (const auto& p : properties_) {
      if (p.set) p.set(to, p.get(from, ModelForm::Archive), ModelForm::Archive);
    }
  }

  bool equal(const T& a, const T& b) const {
    if (&a == &b) return true;
    for (const auto& p : properties_) {
      if (p.get(a, ModelForm::Archive) != p.get(b, ModelForm::Archive)) return false;
    }
    return true;
  }

  size_t hash(const T& model) const {
    size_t h = 0;
    // Hashed over the text form, which is the same for equal numbers of different JSON number kinds.
    for (const auto& p : properties_) {
      h = model_mapper::combineHash(h, std::hash<std::string>{}(p.get(model, ModelForm::Archive).dump()));
    }
    return h;
  }

 private:
  std::vector<Property> properties_;
  Transform transform_;
  TransformToJSON transformToJSON_;
};

// Definitions of VanyxModel's operations; each record's .cpp instantiates them with
// `template class VanyxModel<Record>;` after defining `static const ModelSchema<Record>& modelSchema()`.
template <class M>
std::shared_ptr<M> VanyxModel<M>::modelWithJSON(const Value& json) {
  if (!json.is_object()) return nullptr;
  auto m = std::make_shared<M>();
  if (!M::modelSchema().set(*m, json)) return nullptr;
  return m;
}

template <class M>
bool VanyxModel<M>::modelSetWithJSON(const Value& json) {
  return M::modelSchema().set(static_cast<M&>(*this), json);
}

template <class M>
Value VanyxModel<M>::modelToJSONObject() const {
  return M::modelSchema().toCloud(static_cast<const M&>(*this));
}

template <class M>
Value VanyxModel<M>::toJson() const {
  return M::modelSchema().archive(static_cast<const M&>(*this));
}

template <class M>
std::shared_ptr<M> VanyxModel<M>::fromJson(const Value& archive) {
  if (!archive.is_object()) return nullptr;
  auto m = std::make_shared<M>();
  M::modelSchema().unarchive(*m, archive);
  return m;
}

template <class M>
bool VanyxModel<M>::isEqual(const M& other) const {
  return M::modelSchema().equal(static_cast<const M&>(*this), other);
}

template <class M>
size_t VanyxModel<M>::modelHash() const {
  return M::modelSchema().hash(static_cast<const M&>(*this));
}

}  // namespace vanyx

// Defines `Class::modelSchema()` from a property list macro (`LIST(X)` expanding X once per property) and
// instantiates VanyxModel's operations for the record. Use it inside namespace vanyx.
#define VANYX_DEFINE_MODEL_SCHEMA(Class, LIST)                                   \
  const ModelSchema<Class>& Class::modelSchema() {                               \
    using Self = Class;                                                          \
    static const auto schema = ModelSchema<Self>() LIST(VANYX_REGISTER_PROPERTY); \
    return schema;                                                               \
  }                                                                              \
  template class VanyxModel<Class>;
