// Value holders for a schema and a schema property that one scene record owns. The scene editor writes the
// raw value the user picked into the property's selectedValue, so a record must never hold a schema that
// the device cache or another record also holds: these holders copy what they are given, and copying a
// holder copies its schema.
#pragma once

#include <memory>
#include <string>

namespace vanyx {

class VanyxSmartSchemaModel;
class VanyxSmartSchemaPropertyModel;

namespace scene {

class OwnedSchemaProperty {
 public:
  OwnedSchemaProperty() = default;
  OwnedSchemaProperty(const OwnedSchemaProperty& other) { reset(other.property_); }
  OwnedSchemaProperty& operator=(const OwnedSchemaProperty& other);
  OwnedSchemaProperty(OwnedSchemaProperty&&) noexcept = default;
  OwnedSchemaProperty& operator=(OwnedSchemaProperty&&) noexcept = default;

  // Stores a copy of `property` (none for none).
  void reset(const std::shared_ptr<const VanyxSmartSchemaPropertyModel>& property);
  std::shared_ptr<const VanyxSmartSchemaPropertyModel> shared() const { return property_; }
  const VanyxSmartSchemaPropertyModel* get() const { return property_.get(); }
  VanyxSmartSchemaPropertyModel* mutableGet() { return property_.get(); }

 private:
  std::shared_ptr<VanyxSmartSchemaPropertyModel> property_;
};

class OwnedSchema {
 public:
  OwnedSchema() = default;
  OwnedSchema(const OwnedSchema& other) { reset(other.schema_); }
  OwnedSchema& operator=(const OwnedSchema& other);
  OwnedSchema(OwnedSchema&&) noexcept = default;
  OwnedSchema& operator=(OwnedSchema&&) noexcept = default;

  // Stores a copy of `schema` with a copy of its property (none for none).
  void reset(const std::shared_ptr<const VanyxSmartSchemaModel>& schema);
  std::shared_ptr<const VanyxSmartSchemaModel> shared() const { return schema_; }
  const VanyxSmartSchemaModel* get() const { return schema_.get(); }
  // The schema's property, the same object the schema holds; none when the schema has none.
  const VanyxSmartSchemaPropertyModel* property() const { return property_.get(); }
  VanyxSmartSchemaPropertyModel* mutableProperty() { return property_.get(); }

 private:
  std::shared_ptr<VanyxSmartSchemaModel> schema_;
  std::shared_ptr<VanyxSmartSchemaPropertyModel> property_;
};

// The schema, or the schema property, that JSON text describes, as the cloud sends them inside scene DP
// records; none when the text does not decode to a dictionary.
std::shared_ptr<const VanyxSmartSchemaModel> schemaFromJSONText(const std::string& text);
std::shared_ptr<const VanyxSmartSchemaPropertyModel> schemaPropertyFromJSONText(const std::string& text);

}  // namespace scene
}  // namespace vanyx
