// One showCardInfo, its result printed for bench/card-vs-tool.
var vexa = embed({type: "application/x-vexa"});
print("showCardInfo " + vexa.showCardInfo());
