// A bare string, as the portal's add-on sends it: one character, then the command line. The host
// answers nothing, so the reply's promise fails; that is expected. firefox_test.cpp expects this
// text less its first character.
browser.runtime
  .sendNativeMessage("com.morvane.telvio.quindle", "F-h srv2 -u \"Åsa Öberg\" -d \"C:\\Program Files\\Telvio\" -a 日本語🦊")
  .catch(() => {});
