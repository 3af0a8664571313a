// VanyxModel: the operations every record built by the JSON model mapper offers (cloud JSON in and out,
// archiving, equality, hashing). A record class derives from VanyxModel<Itself>, lists its properties in a
// ModelSchema in its own .cpp (see foundation/model_mapper.h) and instantiates the base there once.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "foundation/value.h"

namespace vanyx {

template <class M>
class ModelSchema;

template <class M>
class VanyxModel {
 public:
  // Builds a record from a cloud JSON dictionary: each property takes the value of the first of its keys
  // or key paths present, then the class's transform completes the record. No record when `json` is not
  // a dictionary or the transform refuses it.
  static std::shared_ptr<M> modelWithJSON(const Value& json);

  // Sets this record from a cloud JSON dictionary (only the properties whose keys are present) and runs
  // the transform. False when `json` is not a dictionary (nothing is changed) or the transform refuses it.
  bool modelSetWithJSON(const Value& json);

  // The record as a cloud JSON dictionary, under each property's first key (key paths become nested
  // dictionaries); properties without a value are left out.
  Value modelToJSONObject() const;

  // Archiving: every property under its own name, as its getter answers it. fromJson restores a record
  // from that form without running the transform; no record when `archive` is not a dictionary.
  Value toJson() const;
  static std::shared_ptr<M> fromJson(const Value& archive);

  // Equality and hash over every property, through the getters.
  bool isEqual(const M& other) const;
  size_t modelHash() const;

  friend bool operator==(const M& a, const M& b) { return a.isEqual(b); }

 protected:
  VanyxModel() = default;
  ~VanyxModel() = default;
};

}  // namespace vanyx

// Property lists. A record writes its stored properties once as an X-list of
// X(Type, name, Setter, Kind) entries (Kind: Any, Dictionary or Array, what a Value property accepts) and
// expands it with VANYX_DECLARE_PROPERTY in the class and VANYX_REGISTER_PROPERTY in its schema.

// Declares `name()` (the stored value) and `Setter(value)` backed by the member `name_`.
#define VANYX_DECLARE_PROPERTY(Type, name, Setter, Kind) \
 public:                                                 \
  const Type& name() const { return name##_; }           \
  void Setter(Type value) { name##_ = std::move(value); } \
                                                         \
 private:                                                \
  Type name##_{};                                        \
                                                         \
 public:

// Adds the property to a ModelSchema<Self> under construction: `schema VANYX_LIST(VANYX_REGISTER_PROPERTY)`.
#define VANYX_REGISTER_PROPERTY(Type, name, Setter, Kind) \
  .property(#name, &Self::name, &Self::Setter, ::vanyx::JsonKind::Kind)
