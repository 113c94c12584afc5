// Opens a newly issued card. The holder chooses it; it must be one of the service's CA, and
// its certificate is shown. Then the CMS issues its PIN, the card signs its record for the
// RA and, once the RA accepted it, the plug-in shows the PIN to the holder.
var vexa = embedVexa();
useSite(vexa);
var result = callCard(vexa, "openCardGetCert");
showCard(vexa);
mustSucceed("openCardGetCert", result);
result = callCard(vexa, "openCardCMS");
showField("error message", vexa.errorMessage);
showMessageBoxes();
mustSucceed("openCardCMS", result);
