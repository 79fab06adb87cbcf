#pragma once
// Keeps the settings record true to the controls that hold the settings,
// walking the settings table: each control into its member of the record.
#include <functional>

#include "app/SettingsTable.h"
#include "driver/SettingsRecord.h"

class QObject;

// Every control into the record, as the controls show them now.
void readSettings(const SettingsControls& controls, SettingsRecord& record);
// From now on each change of a control updates its member of the record at
// once, for as long as `context` lives. Called before any other handler of
// the controls' changes is connected, so that every handler reads the
// record as the control now shows it; `changed` is told after each update.
// `controls` and `record` must outlive `context`.
void bindSettings(const SettingsControls& controls, SettingsRecord& record, QObject* context,
                  std::function<void()> changed = {});
