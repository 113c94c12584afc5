// Resets the holder's PIN to the one the CMS issues. The holder chooses the card, which must
// be one of the service's CA; the CMS answers with the card's SO PIN and the new PIN, which
// the service tells the holder its own way.
var vexa = embedVexa();
useSite(vexa);
var result = callCard(vexa, "resetToDefaultUserPIN");
showField("error message", vexa.errorMessage);
mustSucceed("resetToDefaultUserPIN", result);
