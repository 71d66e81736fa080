// Live reload: the model file and the textures its last load read are watched on
// disk (base/FileWatch.h), and a settled change reloads the model. A reload whose
// file does not load keeps the last good model, with the reason over the picture.
// Also the verbose listing of texture lookups and of the view chosen.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// From now on: watch (or not), and list lookups and the view on standard error (or not).
void SetWatching(bool watching);
bool Watching();
void SetVerbose(bool verbose);

// LoadModel's hook, before the scene is made: the lookups that follow are its inputs.
void InputsBeforeLoad();
// After each load: what it read is watched (while watching), the view listed (verbose).
void InputsAfterLoad();
// The files the last load read: the model and every texture found.
std::vector<std::string> InputFiles();

// Once a loop turn: reloads the model when a watched file has changed and settled.
// True when a reload was tried.
bool PollWatch();
// How long the message loop may wait for window events before PollWatch is due
// again; NO_WATCH_WAIT when nothing is watched.
inline constexpr uint32_t NO_WATCH_WAIT = UINT32_MAX;
uint32_t WatchWaitMs();

// Key U.
void ToggleWatching();
