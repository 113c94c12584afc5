// Shows the holder's card: its number, and the subject, issuer and validity of its
// certificate. The user chooses the card; with one card present it is taken at once.
var vexa = embedVexa();
var result = callCard(vexa, "showCardInfo");
showField("card number", vexa.smartcardID);
showField("subject", vexa.subject);
showField("issuer", vexa.issuer);
showField("valid from", vexa.notBefore);
showField("valid until", vexa.notAfter);
mustSucceed("showCardInfo", result);
