#pragma once

// The standalone app's state-file dialogs start where its "lastStateFile"
// setting points, the documents folder itself when it has none, which made
// "Save current state..." propose the folder's name as the file name.
// Thread: message thread.
namespace StandaloneSettings
{
// File name proposed for a first saved state; the transcriber's --preset reads it.
constexpr const char* firstStateFileName = "Cordivox preset.cordivox";

// Once the app's window exists, points "lastStateFile" at the proposed file
// in the documents folder unless a file was chosen before. Does nothing in a
// plug-in host.
void proposeStateFileSoon();
} // namespace StandaloneSettings
