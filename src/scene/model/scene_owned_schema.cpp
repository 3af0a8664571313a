/*
 * Keeps records from sharing schema objects by cloning on each reset and holder copy, while a move
 * hands the pointers over. OwnedSchema holds both the schema and its property, and the two
 * pointers have to change together.
 */
#include "scene/model/scene_owned_schema.h"

#include "device_model/records/schema_model.h"
#include "foundation/json.h"

namespace vanyx::scene {

OwnedSchemaProperty& OwnedSchemaProperty::operator=(const OwnedSchemaProperty& other) {
  if (this != &other) reset(other.property_);
  return *this;
}

void OwnedSchemaProperty::reset(const std::shared_ptr<const VanyxSmartSchemaPropertyModel>& property) {
  property_ = property ? std::make_shared<VanyxSmartSchemaPropertyModel>(*property) : nullptr;
}

OwnedSchema& OwnedSchema::operator=(const OwnedSchema& other) {
  // Without this test a self-assignment would clone again and could leave pointers from get() or
  // mutableProperty() dangling.
  if (this != &other) reset(other.schema_);
  return *this;
}

void OwnedSchema::reset(const std::shared_ptr<const VanyxSmartSchemaModel>& schema) {
  if (!schema) {
    schema_ = nullptr;
    property_ = nullptr;
    return;
  }
  auto copy = std::make_shared<VanyxSmartSchemaModel>(*schema);
  property_ = schema->property() ? std::make_shared<VanyxSmartSchemaPropertyModel>(*schema->property()) : nullptr;
  // The copy takes the clone as its property, so a write through mutableProperty() shows in
  // shared() and does not touch the source's property.
  copy->setProperty(property_);
  schema_ = std::move(copy);
}

std::shared_ptr<const VanyxSmartSchemaModel> schemaFromJSONText(const std::string& text) {
  auto json = vanyxsdk_objectFromJSONString(text);
  return json ? VanyxSmartSchemaModel::modelWithJSON(*json) : nullptr;
}

std::shared_ptr<const VanyxSmartSchemaPropertyModel> schemaPropertyFromJSONText(const std::string& text) {
  auto json = vanyxsdk_objectFromJSONString(text);
  return json ? VanyxSmartSchemaPropertyModel::modelWithJSON(*json) : nullptr;
}

}  // namespace vanyx::scene
