// The preferences of a test profile: unsigned add-ons from the profile, enabled at once; nothing
// that reaches out to the network or waits for a first-run page.
user_pref("xpinstall.signatures.required", false);
user_pref("extensions.autoDisableScopes", 0);
user_pref("extensions.enabledScopes", 15);
user_pref("extensions.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
// The browser's console on its standard output: a native message that fails says why there ("No
// such native application ...") in the output a failed test shows.
user_pref("devtools.console.stdout.chrome", true);
user_pref("devtools.console.stdout.content", true);
