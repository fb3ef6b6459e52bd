[Report]
Title=Замовлення за період
Columns=Date;Client;Amount
Total=Amount
