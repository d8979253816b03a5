#pragma once
// The messages between the UI process and the web-process extension. Both
// sides include this header, so a name is written once.
//
// Bridge.Invoke   page → UI, parameters (s command, s args_json, s frame_uri);
//                 the UI answers with a reply message of the same name whose
//                 parameters are (b ok, s value_json).
// Bridge.Event    UI → page, parameters (s event, s payload_json, at listener_ids).

namespace fw::protocol {

inline constexpr const char* kInvoke = "Bridge.Invoke";
inline constexpr const char* kInvokeType = "(sss)";
inline constexpr const char* kReplyType = "(bs)";
inline constexpr const char* kEvent = "Bridge.Event";
inline constexpr const char* kEventType = "(ssat)";

// Framework commands the bridge itself calls for event.listen/unlisten.
inline constexpr const char* kListen = "event:listen";
inline constexpr const char* kUnlisten = "event:unlisten";

}  // namespace fw::protocol
