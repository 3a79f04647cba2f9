 
	<SCRIPT>document.title = "x";</SCRIPT>
