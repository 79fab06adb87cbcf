#pragma once
// Keeps the settings record true to the controls that hold the settings.
#include "app/SettingsTable.h"
#include "driver/SettingsRecord.h"

class QObject;

// Every control into the record, as the controls show them now.
void readSettings(const SettingsControls& controls, SettingsRecord& record);
// From now on each change of a control updates the record at once, for as
// long as `context` lives.
void bindSettings(const SettingsControls& controls, SettingsRecord& record, QObject* context);
