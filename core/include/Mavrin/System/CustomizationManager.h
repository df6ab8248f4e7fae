#ifndef MAVRIN_SYSTEM_CUSTOMIZATIONMANAGER_H
#define MAVRIN_SYSTEM_CUSTOMIZATIONMANAGER_H

#include <string>

#include <boost/shared_ptr.hpp>

#include "Mavrin/Data/VariantField.h"

namespace Mavrin {
namespace System {

// Customisation values from the "Customization.<KEY>" settings.
class CustomizationManager
{
public:
    // Null when the key is not set; otherwise a string field.
    boost::shared_ptr<Mavrin::Data::VariantField> getCustomizationValue(const std::string& key) const;
};

} // namespace System

System::CustomizationManager* CustomizationManager();

} // namespace Mavrin

#endif
