-- wrk: POST the same Client call (check-in) on every request; the envelope
-- comes from CHECKIN_DATA. Print one result line.
local data = os.getenv("CHECKIN_DATA") or ""
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
wrk.headers["SOAPAction"] = '"urn:ClientWebServiceIntf-IClientWebService#Client"'
wrk.body = [[<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:zs="urn:ClientWebServiceIntf-IClientWebService" xmlns:zc="urn:ClientWebServiceIntf"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><zs:Client><Value xsi:type="zc:TZentaClient"><UserId xsi:type="xsd:int">7</UserId><Date xsi:type="xsd:dateTime">2024-10-01T14:30:00</Date><Data xsi:type="xsd:string">]] .. data .. [[</Data></Value></zs:Client></SOAP-ENV:Body></SOAP-ENV:Envelope>]]

done = function(summary, latency, requests)
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.status + summary.errors.timeout
  io.write(string.format("RESULT %.1f %.3f %d %d\n", summary.requests / (summary.duration / 1e6),
                         latency:percentile(99) / 1000, summary.requests, errors))
end
