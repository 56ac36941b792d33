// The names of the records the system reads. Readers name them in their messages ("expected struct Config"),
// so users and the log see them.
#pragma once

#include <string>
#include <string_view>

namespace tickreel::json {

namespace record {
// Request bodies and queries of the local HTTP API.
inline constexpr std::string_view AnswerRequest = "AnswerRequest";
// A RecordShape takes one of these as its name, and read_record puts "struct " in front of it when
// the value is not an object. With this name and the number 5 in the text, the message ends
// "expected struct ClipboardBody", so changing the literal changes what users and the log read.
inline constexpr std::string_view ClipboardBody = "ClipboardBody";
inline constexpr std::string_view SaveRequest = "SaveRequest";
inline constexpr std::string_view StartRequest = "StartRequest";
inline constexpr std::string_view SoundRequest = "SoundRequest";
inline constexpr std::string_view ExportRequest = "ExportRequest";
// The text goes into the message exactly as spelled here: no suffix is added, so this one reads
// "expected struct Overlay".
inline constexpr std::string_view Overlay = "Overlay";
inline constexpr std::string_view LinkRequest = "LinkRequest";
inline constexpr std::string_view IdRequest = "IdRequest";
inline constexpr std::string_view PauseRequest = "PauseRequest";
inline constexpr std::string_view RecordingRequest = "RecordingRequest";
inline constexpr std::string_view ClipRequest = "ClipRequest";
inline constexpr std::string_view RevealRequest = "RevealRequest";
inline constexpr std::string_view KeepRequest = "KeepRequest";
inline constexpr std::string_view StarRequest = "StarRequest";
inline constexpr std::string_view DeleteRequest = "DeleteRequest";
inline constexpr std::string_view SkipRequest = "SkipRequest";
inline constexpr std::string_view NoticeRequest = "NoticeRequest";
inline constexpr std::string_view DoneRequest = "DoneRequest";
inline constexpr std::string_view SendRequest = "SendRequest";
inline constexpr std::string_view CaptureRequest = "CaptureRequest";
inline constexpr std::string_view FolderRequest = "FolderRequest";
// Just the name is fixed here. The keys, their order and which of them are required come from the
// fields of the RecordShape that carries the name.
inline constexpr std::string_view ProfileQuery = "ProfileQuery";
inline constexpr std::string_view FixRequest = "FixRequest";
inline constexpr std::string_view StreamQuery = "StreamQuery";
// Files and answers.
inline constexpr std::string_view Config = "Config";
inline constexpr std::string_view Journal = "Journal";
// Differs by one letter from Segments below. Both are plain string views, so mixing them up still
// compiles and shows up as a message naming the wrong record.
inline constexpr std::string_view Segment = "Segment";
inline constexpr std::string_view Meta = "Meta";
inline constexpr std::string_view KeptSummary = "KeptSummary";
inline constexpr std::string_view PendingKeep = "PendingKeep";
inline constexpr std::string_view Report = "Report";
inline constexpr std::string_view PendingClip = "PendingClip";
inline constexpr std::string_view MetaEvents = "MetaEvents";
inline constexpr std::string_view SavedEvents = "SavedEvents";
inline constexpr std::string_view Segments = "Segments";
inline constexpr std::string_view Footage = "Footage";
inline constexpr std::string_view Kill = "Kill";
inline constexpr std::string_view Death = "Death";
inline constexpr std::string_view RunCal = "RunCal";
inline constexpr std::string_view Region = "Region";
inline constexpr std::string_view Crash = "Crash";
inline constexpr std::string_view Panic = "Panic";
inline constexpr std::string_view Draft = "Draft";
inline constexpr std::string_view Link = "Link";
// If a shape with this name goes through read_record_or_array, the name also appears in the
// message for an array that ends too early: "expected struct KeptLimits with N elements", N being
// the number of declared fields.
inline constexpr std::string_view KeptLimits = "KeptLimits";
inline constexpr std::string_view Created = "Created";
inline constexpr std::string_view Profile = "Profile";
inline constexpr std::string_view ProfilesFile = "ProfilesFile";
// Each constant is a view of a string literal, which lives as long as the program, so a
// RecordShape can hold the view without owning a copy.
inline constexpr std::string_view UndoRecord = "UndoRecord";
inline constexpr std::string_view UndoChange = "UndoChange";
}  // namespace record

}  // namespace tickreel::json
