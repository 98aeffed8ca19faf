// A bare string, as the portal's add-on sends it: one character, then the command line. The host
// answers nothing, so the reply's promise fails; that is expected, and said on the console (the
// test's profile prints it) with the browser's reason, which tells a host that was never started
// ("No such native application") from one that was. firefox_test.cpp expects this text less its
// first character.
browser.runtime
  .sendNativeMessage("com.morvane.telvio.quindle", "F-h srv2 -u \"Åsa Öberg\" -d \"C:\\Program Files\\Telvio\" -a 日本語🦊")
  .catch((error) => console.log(`telvio test add-on: sendNativeMessage ended: ${error}`));
