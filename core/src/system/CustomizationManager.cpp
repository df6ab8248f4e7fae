/*
 * Reads customization values from the settings under the "Customization." prefix and hands out one
 * shared manager.
 */
#include "Mavrin/System/CustomizationManager.h"

#include "Mavrin/System/Settings.h"

namespace Mavrin {
namespace System {

// An empty key or an unset setting gives an empty pointer; else a new field holds the setting's
// string, so key "x" reads "Customization.x".
boost::shared_ptr<Mavrin::Data::VariantField> CustomizationManager::getCustomizationValue(const std::string& key) const
{
    const std::string settingKey = "Customization." + key;
    if (key.empty() || !Mavrin::Settings().has(settingKey))
        return boost::shared_ptr<Mavrin::Data::VariantField>();
    return boost::shared_ptr<Mavrin::Data::VariantField>(
        new Mavrin::Data::VariantField(Mavrin::Settings().getString(settingKey)));
}

} // namespace System

// The function-local static is built once, even under concurrent first calls.
System::CustomizationManager* CustomizationManager()
{
    // Stateless, so one instance serves every thread.
    static System::CustomizationManager manager;
    return &manager;
}

} // namespace Mavrin
