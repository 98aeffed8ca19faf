#include "options/client_option_definitions.h"

namespace {

constexpr OptionDefinition valueOption(const char* shortName, const char* longName, int32_t groups,
                                       const char* description) {
  return OptionDefinition{shortName, longName, 1, groups, description};
}

constexpr OptionDefinition flagOption(const char* shortName, const char* longName, int32_t groups,
                                      const char* description) {
  return OptionDefinition{shortName, longName, 0, groups, description};
}

}  // namespace

const OptionDefinition clientOptionDefinitions[CLIENT_OPTION_COUNT] = {
    flagOption("dc", "", GROUP_LAUNCHER, "Launch the Vuzado Doriri."),
    flagOption("", "nostart", GROUP_LAUNCHER, "Do not launch the Vuzado Doriri. (debug)"),
    valueOption("", "config", GROUP_DESKTOP, "Specifies the configuration file that the Vuzado Doriri should use."),
    valueOption("", "portal", GROUP_DESKTOP, "Specifies the Portal to which the Vuzado Doriri should connect."),
    valueOption("", "portalport", GROUP_DESKTOP,
                "Specifies the port on which the Portal communicates with the Vuzado Doriri."),
    flagOption("", "register", GROUP_DESKTOP, "Specifies that a host is being registered."),
    valueOption("", "socketport", GROUP_DESKTOP,
                "Specifies the port on which the Vuzado Doriri communicates with the Ostrel."),
    flagOption("", "setup", GROUP_DESKTOP, "Specifies that the Vuzado Doriri is being run after a host setup."),
    valueOption("h", "host", GROUP_NATIVE, "The argument flag that indicates which host to connect to."),
    valueOption("u", "user", GROUP_NATIVE, "The argument flag that indicates we are to run using the given username."),
    valueOption("p", "password", GROUP_NATIVE, "The argument flag that indicates we are to run with a given password."),
    valueOption("pec", "", GROUP_NATIVE, "User credentials."),
    valueOption("", "sessionID", GROUP_NATIVE, "Specifies the session identifier."),
    valueOption("", "authority", GROUP_NATIVE, "Identifies the provider of the credentials."),
    valueOption("", "credentials", GROUP_NATIVE,
                "Specifies the credentials that are required to connect to the session."),
    flagOption("c", "compression", GROUP_NATIVE, "The argument flag that indicates we are to run using compression."),
    valueOption("hp", "HostPort", GROUP_NATIVE, "The argument flag that indicates which host port to connect on."),
    flagOption("nc", "", GROUP_NATIVE, "The argument flag that indicates we are to run using no compression."),
    flagOption("", "record", GROUP_NATIVE, "The argument flag that indicates we are to record a session."),
    flagOption("", "play", GROUP_NATIVE, "The argument flag that indicates we are to playback a recorded session."),
    flagOption("", "repeat", GROUP_NATIVE,
               "The argument flag that indicates the number of times the recorded session should be repeated. "
               "-play must also be specified if this argument is specified."),
    flagOption("i", "", GROUP_NATIVE, ""),
    flagOption("s", "IsSharedSession", GROUP_NATIVE,
               "The argument flag that indicates we are to run using a shared session."),
    valueOption("ac", "AutoConfigPrinters", GROUP_NATIVE,
                "The argument flag that indicates which printers are installed on startup."),
    valueOption("kb", "keyboard", GROUP_NATIVE,
                "The argument flag that indicates the keyboard layout text that will be used to load the proper "
                "keyboard layout/IME."),
    flagOption("bc", "", GROUP_NATIVE,
               "Indicates whether or not batching should be used to optimize certain groups of graphical calls."),
    flagOption("st", "", GROUP_NATIVE, "Indicates whether or not the server throttle should be used."),
    flagOption("mm", "MultiMonitor", GROUP_NATIVE,
               "The argument flag that indicates we are to run using all monitors."),
    flagOption("fb", "", GROUP_NATIVE, "Whether or not a frame buffer should be used on the server."),
    flagOption("lz", "", GROUP_NATIVE,
               "Indicates if Lempel-Ziv-Welch compression should be used when sending bitmaps or not."),
    flagOption("cbs", "", GROUP_NATIVE, "Indicates if the client backingstore should be used."),
    flagOption("mx", "", GROUP_NATIVE, "Indicates the maximum color depth, in bits-per-pixel, that should be used."),
    flagOption("md", "", GROUP_NATIVE, "Indicates if MD5 storage should be used with bitmaps."),
    flagOption("qt", "", GROUP_NATIVE, "Indicates if color data should be quantized or left as-is. (true color)"),
    flagOption("so", "", GROUP_NATIVE, "Indicates if drawing should be done only to the screen or to loose windows."),
    flagOption("ss", "", GROUP_NATIVE,
               "Indicates if the server should send graphical inforation in a 'screenscrape' fashion or a raster "
               "fashion."),
    flagOption("cw", "", GROUP_NATIVE, "Indicates if the server should try to contain windows."),
    flagOption("f", "clientframe", GROUP_NATIVE,
               "The argument flag that indicates we are to run inside a frame window."),
    valueOption("a", "app", GROUP_NATIVE, "The argument flag that indicates we are to run a specific application."),
    valueOption("a", "application", GROUP_NATIVE,
                "The argument flag that indicates we are to run a specific application."),
    valueOption("r", "args", GROUP_NATIVE,
                "The argument flag that indicates we are to run the application with specific arguments."),
};
