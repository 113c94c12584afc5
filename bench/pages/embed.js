// The plug-in embedded and nothing else: bench/card-vs-tool's measure of the host's own start.
var vexa = embed({type: "application/x-vexa"});
print("version " + vexa.version);
